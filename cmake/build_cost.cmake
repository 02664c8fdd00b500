# The build's yardstick (scripts/build-cost.sh): the reference unit, scripts/build-cost-reference.cpp,
# compiled again and again during the same build, so that its median met the load the other units
# met. Each copy is an object of its own (linked into nothing) made to wait for one unit of the
# build, taken at even steps along the sources of the targets named. Ninja 1.11 starts the ready
# steps in the order of the manifest: the copies' target is defined before the libraries, so a copy
# starts as soon as its unit is built, and the copies run spread over the whole build.

set(ZT_BUILD_COST_COPIES 24)

# Defines the copies' target; called before the libraries.
function(zt_build_cost_reference)
  set(dir ${CMAKE_BINARY_DIR}/build-cost)
  set(copy_srcs "")
  foreach(i RANGE 1 ${ZT_BUILD_COST_COPIES})
    set(copy ${dir}/reference-${i}.cpp)
    configure_file(${CMAKE_SOURCE_DIR}/scripts/build-cost-reference.cpp ${copy} COPYONLY)
    list(APPEND copy_srcs ${copy})
  endforeach()
  add_library(zt_build_cost_reference OBJECT ${copy_srcs})
  target_link_libraries(zt_build_cost_reference PRIVATE zt_options)
  # Never from the compiler cache: a copy the cache served would measure the cache, not the load.
  set_target_properties(zt_build_cost_reference PROPERTIES CXX_COMPILER_LAUNCHER "")
endfunction()

# Spreads the copies over the units of the targets named; called once every target exists.
function(zt_build_cost_spread)
  set(units "")
  foreach(t ${ARGN})
    if(NOT TARGET ${t})
      continue()
    endif()
    get_target_property(srcs ${t} SOURCES)
    get_target_property(src_dir ${t} SOURCE_DIR)
    get_target_property(bin_dir ${t} BINARY_DIR)
    foreach(s ${srcs})
      if(NOT s MATCHES "\\.cpp$")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH s BASE_DIRECTORY ${src_dir} NORMALIZE)
      # A source in a unity batch is built as its batch (cmake/zantor.cmake, zt_unity).
      get_source_file_property(in_batch ${s} DIRECTORY ${src_dir} HEADER_FILE_ONLY)
      if(in_batch)
        continue()
      endif()
      cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${s}" generated)
      if(generated)
        cmake_path(IS_PREFIX bin_dir "${s}" ours)
        if(ours AND s MATCHES "/unity/")
          file(RELATIVE_PATH rel ${bin_dir} ${s})
          list(APPEND units "${bin_dir}/CMakeFiles/${t}.dir/${rel}${CMAKE_CXX_OUTPUT_EXTENSION}")
        endif()
        continue()
      endif()
      file(RELATIVE_PATH rel ${src_dir} ${s})
      string(REPLACE "../" "__/" rel "${rel}")
      list(APPEND units "${bin_dir}/CMakeFiles/${t}.dir/${rel}${CMAKE_CXX_OUTPUT_EXTENSION}")
    endforeach()
  endforeach()
  list(LENGTH units n)
  if(n EQUAL 0)
    return()
  endif()
  set(copies ${ZT_BUILD_COST_COPIES})
  foreach(i RANGE 1 ${copies})
    # Copy i waits for the unit (i - 1/2) / copies along the list.
    math(EXPR at "((2 * ${i} - 1) * ${n}) / (2 * ${copies})")
    list(GET units ${at} after)
    set_source_files_properties(${CMAKE_BINARY_DIR}/build-cost/reference-${i}.cpp
                                PROPERTIES OBJECT_DEPENDS ${after})
  endforeach()
endfunction()
