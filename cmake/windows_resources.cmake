# The Windows program's resources (icon, manifest, version), compiled by windres into the target.
# The icon is drawn at build time by tools/icone, built with the build machine's own compiler from
# the same drawing code the tray uses at run time.
function(zt_windows_resources target)
  find_program(ZT_HOST_CXX NAMES c++ g++ REQUIRED)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/recursos)
  file(MAKE_DIRECTORY ${out})
  set(tool ${out}/zantor-icone)
  add_custom_command(
    OUTPUT ${tool}
    COMMAND ${ZT_HOST_CXX} -std=c++20 -O1 -I${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tools/icone/icone.cpp
            ${CMAKE_SOURCE_DIR}/platform/desktop_common.cpp -o ${tool}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/icone/icone.cpp ${CMAKE_SOURCE_DIR}/platform/desktop_common.cpp
            ${CMAKE_SOURCE_DIR}/platform/desktop.h
    COMMENT "zantor-icone (para a máquina de build)")
  set(ZT_ICON ${out}/zantor.ico)
  add_custom_command(OUTPUT ${ZT_ICON} COMMAND ${tool} ${ZT_ICON} DEPENDS ${tool} COMMENT "ícone do Zantor.exe")

  set(ZT_MANIFEST ${out}/zantor.manifest)
  set(ZT_VERSION_4 ${ZT_VERSION_MAJOR}.${ZT_VERSION_MINOR}.${ZT_VERSION_PATCH}.0)
  set(ZT_VERSION_COMMAS ${ZT_VERSION_MAJOR},${ZT_VERSION_MINOR},${ZT_VERSION_PATCH},0)
  configure_file(${CMAKE_SOURCE_DIR}/app/main/zantor.manifest.in ${ZT_MANIFEST} @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/app/main/zantor.rc.in ${out}/zantor.rc @ONLY)
  target_sources(${target} PRIVATE ${out}/zantor.rc)
  set_source_files_properties(${out}/zantor.rc PROPERTIES OBJECT_DEPENDS "${ZT_ICON};${ZT_MANIFEST}")
endfunction()
