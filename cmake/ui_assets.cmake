# The page's assets, packed into the executable at build time, each both as it is and
# gzip-compressed (served compressed only to a client that accepts it).
#
# The scripts are bundled by esbuild (pinned in package.json, installed by scripts/setup.sh with
# `npm ci`), which follows the imports from ui/inicio.js, the shell, the screens and the libraries
# in node_modules/ included: the tiny /inicio.js the page loads first, which loads the shell with
# the first screen once the window has painted, and one file for each other screen loaded when it
# is first opened and for the charts with their library (dynamic imports all), with the code they
# share in chunks (cmake/ui_bundle.cmake lists what it made). The two
# style sheets are minified the same way: /style.css, the shell's and the first screen's, and
# /telas.css, the other screens', which the page loads with the first of them. A new screen only
# needs its import in ui/app.js: every .js file under ui/ is a dependency of the bundle through the
# glob below, and nothing else lists files.

set(ZT_NODE_MODULES ${CMAKE_SOURCE_DIR}/node_modules)
set(ZT_ESBUILD ${ZT_NODE_MODULES}/.bin/esbuild)

function(zt_ui_assets target)
  if(NOT EXISTS ${ZT_ESBUILD})
    message(FATAL_ERROR "falta ${ZT_ESBUILD}: rode scripts/setup.sh (instala os pacotes npm)")
  endif()
  foreach(lib preact/package.json htm/package.json uplot/package.json)
    if(NOT EXISTS ${ZT_NODE_MODULES}/${lib})
      message(FATAL_ERROR "falta ${ZT_NODE_MODULES}/${lib}: rode scripts/setup.sh (instala os pacotes npm)")
    endif()
  endforeach()
  file(GLOB_RECURSE scripts CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui/*.js ${CMAKE_SOURCE_DIR}/ui/*.mjs)
  file(GLOB others CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/ui
       ${CMAKE_SOURCE_DIR}/ui/*.html ${CMAKE_SOURCE_DIR}/ui/*.svg)

  set(bundle ${CMAKE_BINARY_DIR}/generated/ui)
  set(scripts_out ${CMAKE_BINARY_DIR}/generated/ui-scripts)
  set(scripts_list ${scripts_out}.list)
  add_custom_command(
    OUTPUT ${scripts_list}
    COMMAND ${CMAKE_COMMAND} -DESBUILD=${ZT_ESBUILD} -DENTRY=${CMAKE_SOURCE_DIR}/ui/inicio.js -DOUTDIR=${scripts_out}
            -DLIST=${scripts_list} -P ${CMAKE_SOURCE_DIR}/cmake/ui_bundle.cmake
    DEPENDS ${scripts} ${CMAKE_SOURCE_DIR}/cmake/ui_bundle.cmake
            ${ZT_NODE_MODULES}/preact/package.json ${ZT_NODE_MODULES}/htm/package.json
            ${ZT_NODE_MODULES}/uplot/package.json
            ${CMAKE_SOURCE_DIR}/package-lock.json
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    COMMENT "Juntando os scripts da página (esbuild)"
    VERBATIM)
  foreach(sheet style telas)
    add_custom_command(
      OUTPUT ${bundle}/${sheet}.css
      COMMAND ${ZT_ESBUILD} ${CMAKE_SOURCE_DIR}/ui/${sheet}.css --minify --log-level=warning --outfile=${bundle}/${sheet}.css
      DEPENDS ${CMAKE_SOURCE_DIR}/ui/${sheet}.css ${CMAKE_SOURCE_DIR}/package-lock.json
      COMMENT "Reduzindo a folha de estilo ${sheet}.css (esbuild)"
      VERBATIM)
  endforeach()

  # The charts' style sheet stays its own file, loaded by the charts when first drawn.
  set(uplot_css ${ZT_NODE_MODULES}/uplot/dist/uPlot.min.css)
  set(entries "/style.css|${bundle}/style.css" "/telas.css|${bundle}/telas.css" "/vendor/uplot.css|${uplot_css}")
  set(deps ${CMAKE_SOURCE_DIR}/cmake/pack_assets.cmake ${scripts_list} ${bundle}/style.css ${bundle}/telas.css
      ${uplot_css})
  foreach(f ${others})
    list(APPEND entries "/${f}|${CMAKE_SOURCE_DIR}/ui/${f}")
    list(APPEND deps ${CMAKE_SOURCE_DIR}/ui/${f})
  endforeach()
  set(out ${CMAKE_BINARY_DIR}/generated/host/ui_assets.cpp)
  set(list_file ${CMAKE_BINARY_DIR}/generated/host/ui_assets.list)
  string(REPLACE ";" "\n" entries_text "${entries}")
  file(GENERATE OUTPUT ${list_file} CONTENT "${entries_text}\n")
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DLIST=${list_file} -DSCRIPTS=${scripts_list} -DOUT=${out}
            -DWORK=${CMAKE_BINARY_DIR}/generated/host/gz -P ${CMAKE_SOURCE_DIR}/cmake/pack_assets.cmake
    DEPENDS ${deps} ${list_file}
    COMMENT "Empacotando a página (ui/)"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
