# Run by ctest (through a directory's TEST_INCLUDE_FILES) before the tests:
# asks one Qt Test program for its test functions (-functions) and adds one
# ctest entry per function, named <program>.<function>, so that each failure
# and each skip (QSKIP) shows by name. Set by the including file: program,
# suite, timeout.
set(saved_platform "$ENV{QT_QPA_PLATFORM}")
set(ENV{QT_QPA_PLATFORM} offscreen)
if(EXISTS "${program}")
  execute_process(COMMAND "${program}" -functions
                  OUTPUT_VARIABLE listed RESULT_VARIABLE listed_status ERROR_VARIABLE listed_errors)
else()
  set(listed_status "not built")
endif()
if(saved_platform STREQUAL "")
  unset(ENV{QT_QPA_PLATFORM})
else()
  set(ENV{QT_QPA_PLATFORM} "${saved_platform}")
endif()

string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*\\(\\)" functions "${listed}")
if(NOT listed_status EQUAL 0 OR NOT functions)
  # A program that cannot list its functions is one failing entry.
  # (asked for a function it does not have, the program fails).
  add_test("${suite}.NOT_LISTED" "${program}" theTestFunctionsCouldNotBeListed)
  set_tests_properties("${suite}.NOT_LISTED" PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  return()
endif()
foreach(function IN LISTS functions)
  string(REPLACE "()" "" function "${function}")
  add_test("${suite}.${function}" "${program}" "${function}")
  set_tests_properties("${suite}.${function}" PROPERTIES
    TIMEOUT ${timeout}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    SKIP_REGULAR_EXPRESSION "SKIP   : ")
endforeach()
