# Script mode: bundles the page's scripts with esbuild into OUTDIR: app.js, the shell and the first
# screen, and the files it loads when another screen is first opened (a dynamic import each, and
# the code they share, in chunks named by their content), among them the charts with their
# library. Writes LIST, one "url|file" line for each file made, which the packing reads: every
# file esbuild makes is served, and nothing else.
#   cmake -DESBUILD=... -DENTRY=ui/app.js -DOUTDIR=... -DLIST=... -P ui_bundle.cmake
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
list(FIND made "app.js" at)
if(at EQUAL -1)
  message(FATAL_ERROR "o esbuild não fez app.js")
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
