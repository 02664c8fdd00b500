# The page's assets, packed into the executable gzip-compressed at build time.
# Page files come from ui/, the libraries from the npm packages that scripts/setup.sh installs
# into node_modules/ (never copied into the repository).

set(ZT_NODE_MODULES ${CMAKE_SOURCE_DIR}/node_modules)
# url|source file; the library modules import "preact" by bare name, which the browser cannot
# resolve without an import map, so the packer points those imports at the packed file.
set(ZT_UI_VENDOR
  "/vendor/preact.mjs|${ZT_NODE_MODULES}/preact/dist/preact.mjs"
  "/vendor/hooks.mjs|${ZT_NODE_MODULES}/preact/hooks/dist/hooks.mjs"
  "/vendor/htm.mjs|${ZT_NODE_MODULES}/htm/dist/htm.mjs"
  "/vendor/uplot.mjs|${ZT_NODE_MODULES}/uplot/dist/uPlot.esm.js"
  "/vendor/uplot.css|${ZT_NODE_MODULES}/uplot/dist/uPlot.min.css")

function(zt_ui_assets target)
  file(GLOB_RECURSE page_files CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/ui
       ${CMAKE_SOURCE_DIR}/ui/*.html ${CMAKE_SOURCE_DIR}/ui/*.js ${CMAKE_SOURCE_DIR}/ui/*.css
       ${CMAKE_SOURCE_DIR}/ui/*.svg)
  set(entries "")
  set(deps ${CMAKE_SOURCE_DIR}/cmake/pack_assets.cmake)
  foreach(f ${page_files})
    list(APPEND entries "/${f}|${CMAKE_SOURCE_DIR}/ui/${f}")
    list(APPEND deps ${CMAKE_SOURCE_DIR}/ui/${f})
  endforeach()
  foreach(v ${ZT_UI_VENDOR})
    string(REPLACE "|" ";" parts "${v}")
    list(GET parts 1 src)
    if(NOT EXISTS ${src})
      message(FATAL_ERROR "falta ${src}: rode scripts/setup.sh (instala os pacotes npm)")
    endif()
    list(APPEND entries "${v}")
    list(APPEND deps ${src})
  endforeach()
  set(out ${CMAKE_BINARY_DIR}/generated/host/ui_assets.cpp)
  set(list_file ${CMAKE_BINARY_DIR}/generated/host/ui_assets.list)
  string(REPLACE ";" "\n" entries_text "${entries}")
  file(GENERATE OUTPUT ${list_file} CONTENT "${entries_text}\n")
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DLIST=${list_file} -DOUT=${out} -DWORK=${CMAKE_BINARY_DIR}/generated/host/gz
            -P ${CMAKE_SOURCE_DIR}/cmake/pack_assets.cmake
    DEPENDS ${deps} ${list_file}
    COMMENT "Empacotando a página (ui/)"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
