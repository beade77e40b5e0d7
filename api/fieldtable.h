// Every endpoint's request fields as a table compiled into the program: the
// build walks the API description once (api/gen/fieldgen.cpp) and writes
// the rows, so checking a body or listing fields parses no description.
#pragma once

#include <cstddef>

struct fieldRow {
  const char* endpoint;
  const char* path;
  const char* type;
  const char* const* enums;  // enumCount values
  std::size_t enumCount;
  const char* defaultJSON;  // the default as compact JSON; nullptr when there is none
  const char* desc;
  bool required;
  int depth;
};

// In endpoint table order, each endpoint's rows sorted by path.
extern const fieldRow zelvora_field_rows[];
extern const std::size_t zelvora_field_row_count;
