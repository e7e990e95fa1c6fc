# Shared build settings for every target of the project.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

add_library(selvane_options INTERFACE)
target_compile_options(selvane_options INTERFACE -Wall -Wextra)
# Designated initialisers that name only some fields are how records and views
# are written here; their other fields have defaults. GCC 12 warns regardless.
target_compile_options(selvane_options INTERFACE -Wno-missing-field-initializers)
# Qt's and the project's own sources both carry non-ASCII text (status signs, names).
target_compile_options(selvane_options INTERFACE -finput-charset=UTF-8)
if(SELVANE_SANITIZE)
  target_compile_options(selvane_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(selvane_options INTERFACE -fsanitize=address,undefined)
endif()

# selvane_library(NAME <target> [SHARED|STATIC] SOURCES ... LIBS ...)
# A library of the project: warnings, sanitizers and the source root on the include path.
function(selvane_library name)
  cmake_parse_arguments(ARG "SHARED;STATIC" "" "SOURCES;LIBS;PCH" ${ARGN})
  # A layer library may start empty: its parts add sources from their folders.
  if(ARG_STATIC)
    add_library(${name} STATIC ${ARG_SOURCES})
  else()
    add_library(${name} SHARED ${ARG_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC selvane_options ${ARG_LIBS})
  if(ARG_PCH)
    target_precompile_headers(${name} PRIVATE ${ARG_PCH})
  endif()
endfunction()

# selvane_test(<name> LABEL <label> SOURCES ... LIBS ...)
# One GoogleTest executable, registered with CTest under its layer's label.
set(SELVANE_TEST_LABELS toolkit platform netext backend core bridge ui design map shell screens e2e)
function(selvane_test name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT ARG_LABEL IN_LIST SELVANE_TEST_LABELS)
    message(FATAL_ERROR "test ${name}: label '${ARG_LABEL}' is not one of ${SELVANE_TEST_LABELS}")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE selvane_options selvane_testing GTest::gtest GTest::gmock ${ARG_LIBS})
  target_precompile_headers(${name} REUSE_FROM selvane_testing)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;SELVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR};${ARG_ENV}")
endfunction()

# Adds each listed folder that has a CMakeLists.txt (parts arrive one by one).
macro(selvane_optional_subdirectories)
  foreach(dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endmacro()
