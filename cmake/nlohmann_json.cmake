# nlohmann-json as the build reads it: Debian's headers, with json.hpp copied into the build tree
# without its two string literals (operator""_json and operator""_json_pointer). They are inline
# functions, not templates, so every unit that reads the header instantiated the parser of the
# default nlohmann::json (a std::map value the program never uses) to compile them; no unit uses
# them. Everything else is the installed header, reached through links. docs/build.md,
# "Build cost", has the figures.
function(zt_nlohmann_json inc as_installed)
  set(src /usr/include/nlohmann)
  set(dst ${inc}/nlohmann)
  if(IS_SYMLINK ${dst})
    file(REMOVE ${dst})  # a tree configured before: the whole folder was one link
  endif()
  file(MAKE_DIRECTORY ${dst})
  file(GLOB entries RELATIVE ${src} ${src}/*)
  foreach(e ${entries})
    if(NOT e STREQUAL "json.hpp" AND NOT EXISTS ${dst}/${e})
      file(CREATE_LINK ${src}/${e} ${dst}/${e} SYMBOLIC)
    endif()
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${src}/json.hpp)
  file(READ ${src}/json.hpp text)
  set(begin "inline namespace literals\n{\ninline namespace json_literals\n{\n")
  set(end "}  // namespace json_literals\n}  // namespace literals\n")
  set(uses_begin "#if JSON_USE_GLOBAL_UDLS\n    using nlohmann::literals::json_literals::operator \"\" _json;")
  string(FIND "${text}" "${begin}" b)
  string(FIND "${text}" "${end}" e)
  string(FIND "${text}" "${uses_begin}" u)
  if(as_installed)
    # the header unchanged
  elseif(b LESS 0 OR e LESS b OR u LESS e)
    message(WARNING "nlohmann/json.hpp: the string literals were not found where expected; "
                    "the header is used as installed")
  else()
    # head | the literals | middle | the global using-declarations (#if ... #endif) | tail
    string(LENGTH "${end}" n)
    math(EXPR e "${e} + ${n}")
    math(EXPR n "${u} - ${e}")
    string(SUBSTRING "${text}" 0 ${b} head)
    string(SUBSTRING "${text}" ${e} ${n} middle)
    string(SUBSTRING "${text}" ${u} -1 tail)
    string(FIND "${tail}" "#endif\n" t)
    math(EXPR t "${t} + 7")
    string(SUBSTRING "${tail}" ${t} -1 tail)
    set(text "${head}// (this build's copy: the string literals are left out)\n${middle}${tail}")
  endif()
  # Written only when it changed, so that a new configure rebuilds nothing.
  file(WRITE ${dst}/json.hpp.new "${text}")
  configure_file(${dst}/json.hpp.new ${dst}/json.hpp COPYONLY)
  file(REMOVE ${dst}/json.hpp.new)
endfunction()
