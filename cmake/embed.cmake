# Embeds files into the program at build time, one copy each.

# Each text file becomes `inline constexpr std::string_view <name>` where the
# name is the file name with every non-identifier character turned into '_'
# (index.html -> index_html, font_fix.js -> font_fix_js).
function(embed_texts out namespace)
  set(body "// Generated at build time from the files named below; do not edit.\n#pragma once\n#include <string_view>\nnamespace ${namespace} {\n")
  foreach(file IN LISTS ARGN)
    get_filename_component(name ${file} NAME)
    string(MAKE_C_IDENTIFIER ${name} ident)
    file(READ ${file} content HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${content}")
    string(LENGTH "${content}" hexlen)
    math(EXPR len "${hexlen} / 2")
    string(APPEND body "// ${file}\ninline constexpr std::string_view ${ident}{\"${escaped}\", ${len}};\n")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  endforeach()
  string(APPEND body "}  // namespace ${namespace}\n")
  file(CONFIGURE OUTPUT ${out} CONTENT "${body}" @ONLY)
endfunction()

function(embed_binary out namespace ident file)
  file(READ ${file} content HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  file(CONFIGURE OUTPUT ${out} CONTENT "// Generated at build time from ${file}; do not edit.\n#pragma once\n#include <array>\n#include <cstdint>\nnamespace ${namespace} {\ninline constexpr unsigned char ${ident}[] = {${bytes}};\n}\n" @ONLY)
endfunction()
