# plumwire_gtest(NAME SOURCES ... [LIBS ...])
# A GoogleTest executable whose tests ctest discovers one by one. The test
# support library knows where tests/data and the tools are (compiled in;
# PLUMWIRE_TEST_DATA and PLUMWIRE_TOOLS_DIR override them).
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
    PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()

# plumwire_qtest(NAME SOURCES ... [LIBS ...])
# A Qt Test program; ctest lists its test functions when it starts (as
# gtest_discover_tests does) and runs each as its own entry.
function(plumwire_qtest name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE plumwire_options plumwire_test_support ${ARG_LIBS})
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_functions.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(program \"$<TARGET_FILE:${name}>\")
set(suite \"${name}\")
set(timeout ${ARG_TIMEOUT})
include(\"${PROJECT_SOURCE_DIR}/cmake/QtTestFunctions.cmake\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
