# Helpers for the project's libraries and test executables.

# Sources of a folder tree, without tests and without the other machine's platform folder.
function(zt_collect_sources out dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_(win)?test\\.cpp$")
  list(FILTER srcs EXCLUDE REGEX "/platform/(windows|simulated)/")
  list(FILTER srcs EXCLUDE REGEX "/app/main/")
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
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS ${label} TIMEOUT 120)
endfunction()
