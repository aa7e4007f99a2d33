# One interface target carries the language level, warnings and sanitizer
# flags; every target of the project links it.
add_library(plumwire_options INTERFACE)
target_compile_features(plumwire_options INTERFACE cxx_std_20)
target_compile_options(plumwire_options INTERFACE
  -Wall -Wextra -Wno-unused-parameter
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>
  # g++ 12 reports string concatenation inside libstdc++ as overlapping memcpy
  # at -O2 (GCC bug 105651); the warning has no true finding to offer here.
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)
target_compile_definitions(plumwire_options INTERFACE
  QT_NO_KEYWORDS _FILE_OFFSET_BITS=64)
target_include_directories(plumwire_options INTERFACE ${PROJECT_SOURCE_DIR}/src)

if(PLUMWIRE_SANITIZE)
  target_compile_options(plumwire_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(plumwire_options INTERFACE -fsanitize=address,undefined)
endif()

if(PLUMWIRE_COVERAGE)
  target_compile_options(plumwire_options INTERFACE --coverage)
  target_link_options(plumwire_options INTERFACE --coverage)
endif()

# plumwire_library(NAME folder SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# Declares the static library of one src/ folder as target plumwire_<folder>.
function(plumwire_library folder)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    message(STATUS "plumwire_${folder}: no sources yet, not built")
    return()
  endif()
  add_library(plumwire_${folder} STATIC ${ARG_SOURCES})
  target_link_libraries(plumwire_${folder} PUBLIC plumwire_options ${ARG_DEPS}
                        PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# plumwire_tool(NAME SOURCES ... [LIBS ...])
# A command-line tool, built in tools/<name>'s own build folder, so it lands as
# <build>/tools/<name>/<name>; pwtest::ToolPath(name) finds it there.
function(plumwire_tool name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE plumwire_options ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
