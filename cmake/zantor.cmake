# Helpers for the project's libraries and test executables.

option(ZT_PCH "Build the test executables on a precompiled header" ON)

# Test sources: built without optimisation (most of their compile time would go to optimising
# assertion code that runs once), on Linux with full debug information. The libraries they test
# keep the build type's optimisation.
# Every test unit reads GoogleTest and nearly every one nlohmann-json: they share one precompiled
# header (deps/pch_tests.h), built by the first test executable and reused by the others. The
# libraries have none: most of their units are small, and loading a header of that size costs
# them more than it saves (docs/architecture.md, "Build cost").
function(zt_test_unit_options target)
  target_compile_options(${target} PRIVATE -O0)
  if(NOT ZT_WINDOWS)
    target_compile_options(${target} PRIVATE -g)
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
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS ${label} TIMEOUT ${ZT_TEST_TIMEOUT})
endfunction()
