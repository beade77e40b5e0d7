// Writes the field table (fieldtable.h) of the embedded API description as
// a C++ source: fieldgen OUT.cpp. Run by the build.
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "spec.h"

extern const unsigned char zelvora_api_json_data[];
extern const std::size_t zelvora_api_json_size;

namespace {

// s as a C++ string literal: printable ASCII as it is, every other byte as
// an octal escape.
std::string literal(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fieldgen OUT.cpp\n");
    return 2;
  }
  std::string_view bytes(reinterpret_cast<const char*>(zelvora_api_json_data), zelvora_api_json_size);
  auto doc = nlohmann::json::parse(bytes, nullptr, false);
  if (doc.is_discarded()) {
    std::fprintf(stderr, "fieldgen: the API description does not parse\n");
    return 1;
  }
  auto fields = buildFields(doc);
  std::string enums, rows;
  std::size_t count = 0;
  for (const std::string& endpoint : specEndpoints()) {
    for (const field& f : fields[endpoint]) {
      std::string enumName = "nullptr";
      if (!f.Enum.empty()) {
        enumName = "enum" + std::to_string(count);
        enums += "const char* const " + enumName + "[] = {";
        for (const auto& e : f.Enum) enums += literal(e) + ", ";
        enums += "};\n";
      }
      rows += "    {" + literal(f.Endpoint) + ", " + literal(f.Path) + ", " + literal(f.Type) + ", " + enumName + ", " +
              std::to_string(f.Enum.size()) + ", " + (f.Default ? literal(f.Default->dump()) : "nullptr") + ", " +
              literal(f.Desc) + ", " + (f.Required ? "true" : "false") + ", " + std::to_string(f.depth) + "},\n";
      ++count;
    }
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << "// Generated from openapi.json by fieldgen; do not edit.\n#include \"fieldtable.h\"\n\nnamespace {\n"
      << enums << "}  // namespace\n\nextern const fieldRow zelvora_field_rows[] = {\n"
      << rows << "    {},  // no field: the table is never empty\n};\nextern const std::size_t zelvora_field_row_count = " << count << ";\n";
  out.close();
  if (!out) {
    std::fprintf(stderr, "fieldgen: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
