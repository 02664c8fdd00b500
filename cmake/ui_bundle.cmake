# Script mode: bundles the page's scripts with esbuild into OUTDIR: inicio.js, the first script
# (ui/inicio.js, a few bytes that start the rest once the window has painted), and the files it
# loads: the shell with the first screen (app-<hash>.js), the files each other screen loads when
# first opened, among them the charts with their library (dynamic imports all), and the code they
# share, in chunks named by their content. Writes LIST, one "url|file" line for each file made,
# which the packing reads: every file esbuild makes is served, and nothing else.
#   cmake -DESBUILD=... -DENTRY=ui/inicio.js -DOUTDIR=... -DLIST=... -P ui_bundle.cmake
file(REMOVE_RECURSE ${OUTDIR})
execute_process(
  COMMAND ${ESBUILD} ${ENTRY} --bundle --splitting --minify --format=esm --target=es2020
          --legal-comments=none --log-level=warning --entry-names=[name] --chunk-names=[name]-[hash]
          --outdir=${OUTDIR}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "esbuild falhou")
endif()
file(GLOB made RELATIVE ${OUTDIR} ${OUTDIR}/*)
list(SORT made)
list(FIND made "inicio.js" at)
if(at EQUAL -1)
  message(FATAL_ERROR "o esbuild não fez inicio.js")
endif()
set(lines "")
foreach(f ${made})
  if(NOT f MATCHES "^[A-Za-z0-9_-]+\\.js$")
    message(FATAL_ERROR "o esbuild fez ${f}; a página só serve scripts .js")
  endif()
  string(APPEND lines "/${f}|${OUTDIR}/${f}\n")
endforeach()
file(WRITE ${LIST}.tmp "${lines}")
file(RENAME ${LIST}.tmp ${LIST})
