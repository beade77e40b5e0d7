# Turns the file IN into a C++ source OUT that defines zelvora_api_json_data
# and zelvora_api_json_size.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUT} "// Generated from openapi.json; do not edit.\n#include <cstddef>\n"
  "extern const unsigned char zelvora_api_json_data[] = {\n${bytes}0x00};\n"
  "extern const std::size_t zelvora_api_json_size = ${size};\n")
