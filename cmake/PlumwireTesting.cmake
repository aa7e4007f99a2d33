# plumwire_gtest(NAME SOURCES ... [LIBS ...])
# A GoogleTest executable whose tests ctest discovers one by one. Every test
# runs with PLUMWIRE_TEST_DATA pointing at tests/data and the tools' folder on
# PLUMWIRE_TOOLS_DIR.
function(plumwire_gtest name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_SOURCES)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE plumwire_options plumwire_test_support
                        GTest::gtest_main GTest::gmock ${ARG_LIBS})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "PLUMWIRE_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data;PLUMWIRE_TOOLS_DIR=${PROJECT_BINARY_DIR}/tools;QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()
