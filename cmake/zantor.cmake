# Helpers for the project's libraries and test executables.

option(ZT_PCH "Build the test executables on a precompiled header" ON)

# Test sources: built without optimisation (most of their compile time would go to optimising
# assertion code that runs once), on Linux with line tables (-g1: a failing test's backtrace keeps
# its functions, files and lines; a Debug build has everything). The libraries they test keep the
# build type's optimisation.
# Every test unit reads GoogleTest and nearly every one nlohmann-json: they share one precompiled
# header (deps/pch_tests.h), built by the first test executable and reused by the others. The
# libraries have none: most of their units are small, and loading a header of that size costs
# them more than it saves (docs/build.md, "Build cost").
function(zt_test_unit_options target)
  target_compile_options(${target} PRIVATE -O0)
  if(NOT ZT_WINDOWS)
    target_compile_options(${target} PRIVATE $<IF:$<CONFIG:Debug>,-g,-g1>)
  endif()
  if(NOT ZT_PCH)
    return()
  endif()
  get_property(owner GLOBAL PROPERTY ZT_TEST_PCH_OWNER)
  if(owner)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  else()
    target_precompile_headers(${target} PRIVATE ${CMAKE_SOURCE_DIR}/deps/pch_tests.h)
    set_property(GLOBAL PROPERTY ZT_TEST_PCH_OWNER ${target})
  endif()
endfunction()

# Unity batches: the sources of a library or test executable are compiled a few at a time, each
# batch one unit that includes them, so the headers they share are read, and their templates
# instantiated and compiled, once per batch instead of once per source (docs/build.md, "Build
# cost"). A batch holds sources of one folder only, in name order, from ZT_UNITY_LEAST to
# ZT_UNITY_MOST of them. Where a batch ends is decided by the sources' own names, not by how many
# the folder has: it ends after a source whose name's hash falls on a cut (about one source in
# ZT_UNITY_CUT) once it holds the least, or at the most. So adding or removing a source changes
# the batch it falls in (now and then the next one too), never a whole folder's, and a batch is
# named after its first source. A name that two sources of one folder define at namespace scope
# (unnamed namespaces included) is a compile error, or for a function one overload set, the day
# they share a batch: scripts/unity-names.py stops the build on either (rename one, or list the
# source in ZT_UNITY_ALONE to compile it on its own). The batch files name their sources relative
# to the source folder, so that every clone of the same sources hits the compiler cache.
# -DZT_UNITY=OFF compiles every source alone (`make sanitize` does, so that each source keeps the
# includes it needs of its own; it is also the cheaper tree for editing one file).
option(ZT_UNITY "Compile libraries and tests in unity batches" ON)
set(ZT_UNITY_MOST 8 CACHE STRING "Most sources in one unity batch of a library")
set(ZT_UNITY_TEST_MOST 8 CACHE STRING "Most sources in one unity batch of a test executable")
set(ZT_UNITY_LEAST 4 CACHE STRING "Least sources in a unity batch before a cut may end it")
set(ZT_UNITY_CUT 5 CACHE STRING "A unity batch may end after about one source in this many")
# Sources (relative to the source folder) compiled on their own even in a unity build.
set(ZT_UNITY_ALONE "")

# Whether a batch ends after the source: hex digits [offset, offset + 7) of its name's SHA-1,
# taken modulo `every`, are 0.
function(zt_unity_cut_after out rel offset every)
  cmake_path(GET rel FILENAME name)
  string(SHA1 h "${name}")
  string(SUBSTRING "${h}" ${offset} 7 digits)
  math(EXPR r "0x${digits} % ${every}")
  if(r EQUAL 0)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

function(zt_unity target batch)
  if(NOT ZT_UNITY)
    return()
  endif()
  # Batch files of an earlier configuration that this one no longer makes go.
  file(GLOB earlier ${CMAKE_CURRENT_BINARY_DIR}/unity/${target}/*.cpp ${CMAKE_CURRENT_BINARY_DIR}/unity/${target}/*.sources)
  set(made "")
  get_target_property(srcs ${target} SOURCES)
  get_target_property(src_dir ${target} SOURCE_DIR)
  set(dirs "")
  foreach(s ${srcs})
    if(NOT s MATCHES "\\.cpp$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH s BASE_DIRECTORY ${src_dir} NORMALIZE)
    cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${s}" inside)
    cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${s}" generated)
    if(NOT inside OR generated)
      continue()
    endif()
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${s})
    if(rel IN_LIST ZT_UNITY_ALONE)
      continue()
    endif()
    cmake_path(GET rel PARENT_PATH d)
    string(MAKE_C_IDENTIFIER "${d}" key)
    if(NOT key IN_LIST dirs)
      list(APPEND dirs ${key})
      set(in_${key} "")
    endif()
    list(APPEND in_${key} ${rel})
  endforeach()
  foreach(key ${dirs})
    list(SORT in_${key})
    list(LENGTH in_${key} n)
    if(n LESS 2)
      continue()  # one source: nothing to share
    endif()
    # Every source of the folder, for the names' check (scripts/unity-names.py): any two may share
    # a batch once a source is added or removed.
    string(REPLACE ";" "\n" listed "${in_${key}}")
    set(list_file ${CMAKE_CURRENT_BINARY_DIR}/unity/${target}/${key}.sources)
    file(CONFIGURE OUTPUT ${list_file} CONTENT "${listed}\n" @ONLY)
    list(APPEND made ${list_file})
    set(all_abs "")
    foreach(rel ${in_${key}})
      list(APPEND all_abs ${CMAKE_SOURCE_DIR}/${rel})
    endforeach()
    set_property(GLOBAL APPEND PROPERTY ZT_UNITY_INPUTS ${list_file} ${all_abs})
    # The batches, each a comma-separated list of its sources.
    set(batches "")
    set(piece "")
    foreach(rel ${in_${key}})
      list(APPEND piece ${rel})
      list(LENGTH piece len)
      zt_unity_cut_after(cut ${rel} 0 ${ZT_UNITY_CUT})
      if((cut AND len GREATER_EQUAL ${ZT_UNITY_LEAST}) OR len GREATER_EQUAL ${batch})
        string(REPLACE ";" "," piece "${piece}")
        list(APPEND batches "${piece}")
        set(piece "")
      endif()
    endforeach()
    if(piece)
      # A short tail joins the batch before it when both fit in one.
      list(LENGTH piece len)
      list(LENGTH batches nb)
      set(joined FALSE)
      if(len LESS ${ZT_UNITY_LEAST} AND nb GREATER 0)
        list(GET batches -1 before)
        string(REPLACE "," ";" before_list "${before}")
        list(LENGTH before_list before_len)
        math(EXPR both "${before_len} + ${len}")
        if(both LESS_EQUAL ${batch})
          list(REMOVE_AT batches -1)
          string(REPLACE ";" "," piece "${before_list};${piece}")
          list(APPEND batches "${piece}")
          set(joined TRUE)
        endif()
      endif()
      if(NOT joined)
        string(REPLACE ";" "," piece "${piece}")
        list(APPEND batches "${piece}")
      endif()
    endif()
    foreach(b ${batches})
      string(REPLACE "," ";" members "${b}")
      list(LENGTH members len)
      if(len LESS 2)
        continue()  # alone: compiled as it is
      endif()
      list(GET members 0 first)
      cmake_path(GET first STEM first_name)
      set(text "// ${target}: a unity batch (cmake/zantor.cmake, zt_unity)\n")
      set(abs "")
      foreach(rel ${members})
        string(APPEND text "#include \"${rel}\"\n")
        list(APPEND abs ${CMAKE_SOURCE_DIR}/${rel})
      endforeach()
      set(out ${CMAKE_CURRENT_BINARY_DIR}/unity/${target}/${key}-${first_name}.cpp)
      file(CONFIGURE OUTPUT ${out} CONTENT "${text}" @ONLY)  # written again only when it changes
      list(APPEND made ${out})
      set_source_files_properties(${abs} PROPERTIES HEADER_FILE_ONLY ON)
      target_sources(${target} PRIVATE ${out})
      set_property(GLOBAL APPEND PROPERTY ZT_UNITY_INPUTS ${out} ${abs})
    endforeach()
  endforeach()
  foreach(f ${earlier})
    if(NOT f IN_LIST made)
      file(REMOVE ${f})
    endif()
  endforeach()
endfunction()

# The check of the batches' names (scripts/unity-names.py), part of every build; it runs again
# when a batched source changes. Called once every batch exists.
function(zt_unity_check)
  get_property(inputs GLOBAL PROPERTY ZT_UNITY_INPUTS)
  if(NOT inputs)
    return()
  endif()
  set(ok ${CMAKE_BINARY_DIR}/unity/names.ok)
  add_custom_command(OUTPUT ${ok}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/unity-names.py ${CMAKE_BINARY_DIR}
    COMMAND ${CMAKE_COMMAND} -E touch ${ok}
    DEPENDS ${inputs} ${CMAKE_SOURCE_DIR}/scripts/unity-names.py
    COMMENT "Conferindo os nomes dos lotes (scripts/unity-names.py)" VERBATIM)
  add_custom_target(zt_unity_names ALL DEPENDS ${ok})
endfunction()

# Sources of a folder tree, without tests and without the other machine's platform folder.
function(zt_collect_sources out dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_(win)?test\\.cpp$")
  list(FILTER srcs EXCLUDE REGEX "/platform/(windows|simulated)/")
  list(FILTER srcs EXCLUDE REGEX "/app/main/main\\.cpp$")
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

function(zt_library name dir)
  zt_collect_sources(srcs ${dir})
  if(NOT srcs)
    set(srcs ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${srcs})
  target_link_libraries(${name} PUBLIC zt_options ${ARGN})
endfunction()

function(zt_add_sources name dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_(win)?test\\.cpp$")
  target_sources(${name} PRIVATE ${srcs})
endfunction()

macro(zt_setup_gtest)
  if(ZT_WINDOWS)
    # GoogleTest cross-built from the sources Debian's googletest package installs.
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  else()
    find_package(GTest REQUIRED)
    include(GoogleTest)
  endif()
endmacro()

# One test executable per library: every *_test.cpp under dir, labelled for ctest -L.
function(zt_tests name dir label)
  cmake_parse_arguments(T "" "" "EXCLUDE" ${ARGN})
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*_test.cpp)
  foreach(ex ${T_EXCLUDE})
    list(FILTER tests EXCLUDE REGEX "${CMAKE_SOURCE_DIR}/${ex}/")
  endforeach()
  if(NOT tests)
    return()
  endif()
  add_executable(${name} ${tests})
  target_link_libraries(${name} PRIVATE ${T_UNPARSED_ARGUMENTS} zt_testsupport GTest::gtest GTest::gmock)
  zt_test_unit_options(${name})
  zt_unity(${name} ${ZT_UNITY_TEST_MOST})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER "-${ZT_LONG_TESTS}"
                       PROPERTIES LABELS ${label} TIMEOUT ${ZT_TEST_TIMEOUT})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER "${ZT_LONG_TESTS}"
                       PROPERTIES LABELS ${label} TIMEOUT ${ZT_LONG_TEST_TIMEOUT})
endfunction()
