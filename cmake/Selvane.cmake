# Shared build settings for every target of the project.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  # ccache caches units built on a precompiled header only when told to
  # trust it; without this every such unit would be compiled anew.
  set(CMAKE_C_COMPILER_LAUNCHER env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
    ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_C_COMPILER_LAUNCHER})
endif()

option(SELVANE_WERROR "Treat warnings in the project's own code as errors (CI turns this on)" OFF)
option(SELVANE_UNITY "Compile each target's sources in batches (unity build); see docs/architecture.md" ON)
option(SELVANE_FAST_LINKER "Link with mold or lld when one is installed" ON)
set(SELVANE_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity batch")
option(SELVANE_FULL_DEBUG_INFO "Full debug information (local variables) in the sanitizer build" OFF)

add_library(selvane_options INTERFACE)
if(CCACHE_PROGRAM AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Without it clang stamps each precompiled header with its build time, and
  # ccache could never reuse a unit compiled on one.
  target_compile_options(selvane_options INTERFACE "SHELL:-Xclang -fno-pch-timestamp")
endif()
target_compile_options(selvane_options INTERFACE -Wall -Wextra)
if(SELVANE_WERROR)
  # Only the project's own code: Qt, the JSON library and GoogleTest come in
  # through -isystem, where the compiler keeps quiet.
  target_compile_options(selvane_options INTERFACE -Werror)
endif()
# Designated initialisers that name only some fields are how records and views
# are written here; their other fields have defaults. GCC 12 warns regardless.
target_compile_options(selvane_options INTERFACE -Wno-missing-field-initializers)
# Qt's and the project's own sources both carry non-ASCII text (status signs, names).
target_compile_options(selvane_options INTERFACE -finput-charset=UTF-8)
if(SELVANE_SANITIZE)
  target_compile_options(selvane_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(selvane_options INTERFACE -fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Clang 14's check of the callee's type on indirect calls cannot place its
    # data next to the split parts of a coroutine (the assembler fails); GCC's
    # undefined-behaviour checks do not include it either.
    target_compile_options(selvane_options INTERFACE -fno-sanitize=function)
  endif()
  if(NOT SELVANE_FULL_DEBUG_INFO)
    # Functions and line tables only: sanitizer reports keep file:line in every
    # frame, the build writes and links about a third of the debug data.
    target_compile_options(selvane_options INTERFACE $<$<CONFIG:Debug>:-g1>)
  endif()
endif()

# The linker: mold, else lld, else the system's default.
if(SELVANE_FAST_LINKER AND NOT SELVANE_LINKER_FLAG)
  include(CheckLinkerFlag)
  foreach(linker mold lld)
    check_linker_flag(CXX -fuse-ld=${linker} SELVANE_HAS_LINKER_${linker})
    if(SELVANE_HAS_LINKER_${linker})
      set(SELVANE_LINKER_FLAG -fuse-ld=${linker} CACHE INTERNAL "")
      break()
    endif()
  endforeach()
endif()
if(SELVANE_FAST_LINKER AND SELVANE_LINKER_FLAG)
  add_link_options(${SELVANE_LINKER_FLAG})
endif()

# What nearly every unit of the project includes, compiled once per target.
set(SELVANE_COMMON_PCH <functional> <memory> <optional> <string> <string_view> <vector> <map> <QObject> <QString>)

# selvane_library(NAME <target> [SHARED|STATIC] SOURCES ... LIBS ... [PCH ...])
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
    set_property(TARGET ${name} PROPERTY SELVANE_PCH ${ARG_PCH})
  endif()
endfunction()

# selvane_test(<name> LABEL <label> SOURCES ... [LIBS ...] [ENV ...] [TIMEOUT <s>]
#              [DEFINITIONS ...] [DEPENDS <target>...] [OWN_PROGRAM])
# A group of GoogleTest suites, registered with CTest as <name> under its
# layer's label. The groups of one label are compiled into one program,
# selvane_<label>_tests: the views, providers and GoogleTest templates they all
# use are then compiled once per unity batch, not once per group, which is
# most of a test unit's compile time. Each CTest entry still runs in a process
# of its own and only its own suites (the TEST lines of its sources), so a
# group sees the same process it would have alone; a suite name may appear in
# only one group of a label. OWN_PROGRAM keeps a program of its own (its own
# main(), or libraries the others should not load).
set(SELVANE_TEST_LABELS toolkit platform netext backend core bridge ui design map shell screens e2e)
function(selvane_test name)
  cmake_parse_arguments(ARG "OWN_PROGRAM" "LABEL;TIMEOUT" "SOURCES;LIBS;ENV;DEFINITIONS;DEPENDS" ${ARGN})
  if(NOT ARG_LABEL IN_LIST SELVANE_TEST_LABELS)
    message(FATAL_ERROR "test ${name}: label '${ARG_LABEL}' is not one of ${SELVANE_TEST_LABELS}")
  endif()
  list(TRANSFORM ARG_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ REGEX "^[^/]")

  if(ARG_OWN_PROGRAM)
    set(program ${name})
    set(filter)
  else()
    set(program selvane_${ARG_LABEL}_tests)
    _selvane_test_suites(${name} ${program} filter ${ARG_SOURCES})
    set(filter --gtest_filter=${filter})
  endif()
  if(NOT TARGET ${program})
    add_executable(${program})
    target_link_libraries(${program} PRIVATE selvane_options selvane_testing GTest::gtest GTest::gmock)
    # One precompiled header for every test program (GoogleTest, the JSON library, Qt).
    target_precompile_headers(${program} REUSE_FROM selvane_testing)
  endif()
  target_sources(${program} PRIVATE ${ARG_SOURCES})
  target_link_libraries(${program} PRIVATE ${ARG_LIBS})
  if(ARG_DEFINITIONS)
    target_compile_definitions(${program} PRIVATE ${ARG_DEFINITIONS})
  endif()
  if(ARG_DEPENDS)
    add_dependencies(${program} ${ARG_DEPENDS})
  endif()

  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_property(GLOBAL PROPERTY SELVANE_TEST_COMMAND_${name} $<TARGET_FILE:${program}> ${filter})
  add_test(NAME ${name} COMMAND $<TARGET_FILE:${program}> ${filter})
  set_tests_properties(${name} PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;SELVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR};${ARG_ENV}")
endfunction()

# selvane_test_command(<name> <var>): the command line that runs test group
# <name> (its program and filter), for wrappers that start it themselves.
function(selvane_test_command name var)
  get_property(command GLOBAL PROPERTY SELVANE_TEST_COMMAND_${name})
  if(NOT command)
    message(FATAL_ERROR "selvane_test_command: no test group ${name}")
  endif()
  set(${var} ${command} PARENT_SCOPE)
endfunction()

# The --gtest_filter value that selects the suites defined in `sources` (plain,
# typed and parameterised), after checking that no other group of `program`
# defines one of them. CMake runs again when one of the sources changes.
function(_selvane_test_suites name program var)
  set(suites)
  foreach(source ${ARGN})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    file(STRINGS ${source} lines REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\(")
    foreach(line ${lines})
      string(REGEX REPLACE "^[A-Z_]+\\(([A-Za-z0-9_]+).*" "\\1" suite "${line}")
      list(APPEND suites ${suite})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES suites)
  get_property(taken GLOBAL PROPERTY SELVANE_TEST_SUITES_${program})
  set(patterns)
  foreach(suite ${suites})
    if(suite IN_LIST taken)
      message(FATAL_ERROR "test ${name}: suite ${suite} is also defined by another test of ${program}; "
        "give it a name of its own")
    endif()
    list(APPEND patterns "${suite}.*" "${suite}/*" "*/${suite}.*")
  endforeach()
  set_property(GLOBAL APPEND PROPERTY SELVANE_TEST_SUITES_${program} ${suites})
  if(NOT patterns)
    # A group whose sources define no suite would run all of them.
    message(FATAL_ERROR "test ${name}: no TEST lines found in ${ARGN}")
  endif()
  list(JOIN patterns ":" filter)
  set(${var} ${filter} PARENT_SCOPE)
endfunction()

# selvane_optional_subdirectories(<folder>... [APART <folder>...])
# Adds each listed folder. The list and the disk must agree: a listed folder
# without a CMakeLists.txt, or a folder below this one with a CMakeLists.txt
# that no list names, stops the configure with the names, so no part is skipped
# or forgotten without a word. A folder another call adds (a conditional
# add_subdirectory) is named after APART. Folders inside a folder with a
# CMakeLists.txt of its own are that folder's business.
macro(selvane_optional_subdirectories)
  cmake_parse_arguments(_selvane_sub "" "" "APART" ${ARGN})
  _selvane_check_subdirectories("${_selvane_sub_UNPARSED_ARGUMENTS}" "${_selvane_sub_APART}")
  foreach(_selvane_sub_dir IN LISTS _selvane_sub_UNPARSED_ARGUMENTS)
    add_subdirectory(${_selvane_sub_dir})
  endforeach()
endmacro()

function(_selvane_check_subdirectories listed apart)
  set(here ${CMAKE_CURRENT_SOURCE_DIR})
  set(problems)
  foreach(dir IN LISTS listed apart)
    if(NOT EXISTS ${here}/${dir}/CMakeLists.txt)
      list(APPEND problems "  '${dir}' is listed but has no CMakeLists.txt")
    endif()
  endforeach()
  file(RELATIVE_PATH binary ${here} ${CMAKE_BINARY_DIR})
  set(found)
  foreach(pattern */CMakeLists.txt */*/CMakeLists.txt */*/*/CMakeLists.txt */*/*/*/CMakeLists.txt)
    file(GLOB more RELATIVE ${here} ${here}/${pattern})
    list(APPEND found ${more})
  endforeach()
  foreach(file IN LISTS found)
    get_filename_component(dir ${file} DIRECTORY)
    if(dir IN_LIST listed OR dir IN_LIST apart OR dir MATCHES "(^|/)[.]")
      continue()
    endif()
    string(FIND "${dir}/" "${binary}/" inBinary)
    if(inBinary EQUAL 0)
      continue()
    endif()
    set(parent ${dir})
    set(nested FALSE)
    while(NOT nested)
      get_filename_component(parent ${parent} DIRECTORY)
      if(parent STREQUAL "")
        break()
      endif()
      if(EXISTS ${here}/${parent}/CMakeLists.txt)
        set(nested TRUE)
      endif()
    endwhile()
    if(NOT nested)
      list(APPEND problems "  '${dir}' has a CMakeLists.txt but is not listed")
    endif()
  endforeach()
  if(problems)
    list(JOIN problems "\n" text)
    message(FATAL_ERROR "The folders of ${here}/CMakeLists.txt and its list disagree:\n${text}")
  endif()
endfunction()

# selvane_no_unity(<target> [SOURCES <file>...])
# Keeps a whole target, or only the listed sources of it, out of the unity
# batches: for a unit whose file-local names or macros clash with its
# neighbours'. Relative paths are from the calling folder.
function(selvane_no_unity target)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  if(ARG_SOURCES)
    set_source_files_properties(${ARG_SOURCES} TARGET_DIRECTORY ${target}
      PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  else()
    set_property(TARGET ${target} PROPERTY SELVANE_NO_UNITY ON)
  endif()
endfunction()

# Every target of the project defined in `dir` and below.
function(_selvane_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _selvane_targets_below(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Called once at the end of the top-level list: precompiled headers and unity
# batches for every C++ target of the project, however it was declared, so a
# new folder gets them without asking. Opt-outs: selvane_no_unity() above, or
# the target properties SELVANE_NO_UNITY / SELVANE_NO_PCH.
function(selvane_finish_targets)
  _selvane_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.(cpp|cc|cxx)$")
    list(LENGTH sources source_count)
    if(source_count EQUAL 0)
      continue()
    endif()

    get_target_property(no_unity ${target} SELVANE_NO_UNITY)
    if(SELVANE_UNITY AND NOT no_unity AND source_count GREATER 1)
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${SELVANE_UNITY_BATCH_SIZE})
      # Batched sources are includes of the batch, so GCC would take a class
      # with a member from a file's anonymous namespace for one in a header.
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
      endif()
    endif()

    get_target_property(reused_pch ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(no_pch ${target} SELVANE_NO_PCH)
    get_target_property(own_pch ${target} PRECOMPILE_HEADERS)
    # Making a precompiled header costs about half a unit's compile and saves
    # each unit a tenth or so (docs/performance.md): worth it from five units.
    if(no_pch OR own_pch OR reused_pch OR source_count LESS 5)
      continue()
    endif()
    get_target_property(pch ${target} SELVANE_PCH)
    if(NOT pch)
      set(pch ${SELVANE_COMMON_PCH})
    endif()
    get_target_property(libs ${target} LINK_LIBRARIES)
    list(REMOVE_ITEM libs selvane_options)
    if(NOT libs MATCHES "Qt6::|selvane_|App")
      list(FILTER pch EXCLUDE REGEX "^<Q")
    endif()
    if(libs MATCHES "nlohmann_json|App|selvane_platform|selvane_netext|selvane_devserver")
      list(APPEND pch <nlohmann/json.hpp>)
    endif()
    list(REMOVE_DUPLICATES pch)
    # C++ units only: a C source in the target keeps no header.
    list(TRANSFORM pch REPLACE "^<(.+)>$" "$<$<COMPILE_LANGUAGE:CXX>:<\\1$<ANGLE-R>>")
    target_precompile_headers(${target} PRIVATE ${pch})
  endforeach()
endfunction()
