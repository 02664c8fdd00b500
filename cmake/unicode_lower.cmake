# The Unicode lower-case table, generated at build time from Debian's unicode-data package
# and compiled into common/unicode_lower.cpp (both builds use the same table).
set(ZT_UNICODE_DIR /usr/share/unicode CACHE PATH "Folder of the Unicode character database (Debian's unicode-data)")

function(zt_unicode_lower_table target)
  set(out ${CMAKE_BINARY_DIR}/generated/common/unicode_lower_table.inc)
  set(inputs ${ZT_UNICODE_DIR}/UnicodeData.txt ${ZT_UNICODE_DIR}/SpecialCasing.txt
             ${ZT_UNICODE_DIR}/DerivedCoreProperties.txt)
  foreach(f ${inputs})
    if(NOT EXISTS ${f})
      message(FATAL_ERROR "${f} is missing: install Debian's unicode-data package (scripts/setup.sh)")
    endif()
  endforeach()
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/generated/common)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DUNICODE_DIR=${ZT_UNICODE_DIR} -DOUT=${out}
            -P ${CMAKE_SOURCE_DIR}/cmake/gen_unicode_lower.cmake
    DEPENDS ${inputs} ${CMAKE_SOURCE_DIR}/cmake/gen_unicode_lower.cmake
    COMMENT "Generating the Unicode lower-case table"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
