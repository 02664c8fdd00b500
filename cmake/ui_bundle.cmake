# Script mode: bundles the page's scripts with esbuild into OUTDIR: app.js, and graficos.js, the
# charts with their library, which the page loads only with its first chart (a dynamic import).
# Any other file esbuild would make (a chunk shared by both) is refused: the page would ask for a
# file the program does not serve.
#   cmake -DESBUILD=... -DENTRY=ui/app.js -DOUTDIR=... -P ui_bundle.cmake
file(REMOVE_RECURSE ${OUTDIR})
execute_process(
  COMMAND ${ESBUILD} ${ENTRY} --bundle --splitting --minify --format=esm --target=es2020
          --legal-comments=none --log-level=warning --entry-names=[name] --chunk-names=[name]
          --outdir=${OUTDIR}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "esbuild falhou")
endif()
file(GLOB made RELATIVE ${OUTDIR} ${OUTDIR}/*)
list(SORT made)
if(NOT made STREQUAL "app.js;graficos.js")
  message(FATAL_ERROR "o esbuild fez ${made}; a página só serve app.js e graficos.js")
endif()
