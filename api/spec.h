// The API description built into the program and the emulator, and the
// flat list of request fields derived from it: every property path a
// document endpoint's request body may hold, in the dotted form --set takes,
// with its type, allowed values, default and description. Built once, on
// first use, and read-only afterwards.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

struct field {
  std::string Endpoint;
  std::string Path;  // a.b for members, a[].b for members of array a's objects
  std::string Type;  // "string", "X[]", "(A|B)[]", "A | B", ...; may be empty
  std::vector<std::string> Enum;
  std::optional<nlohmann::json> Default;  // only scalars, [] and {}
  std::string Desc;
  bool Required = false;
  int depth = 0;  // 0 for properties of the request schema itself
};

// The field as a JSON object with the keys endpoint, path, type, enum,
// default, description, required in that order; enum, default, description
// and required are left out when empty/absent/false.
nlohmann::ordered_json fieldJSON(const field& f);
// A list of fields as one JSON array (null when the list is empty).
nlohmann::ordered_json fieldsJSON(const std::vector<field>& fs);

// The five document endpoints in table order: parse, extract, split,
// classify, edit.
const std::vector<std::string>& specEndpoints();
// The request schemas of an endpoint, in walking order (sync first); empty
// for a name outside the table.
const std::vector<std::string>& endpointSchemas(std::string_view endpoint);

// Parses the embedded description, exactly once per process (concurrent
// callers wait for the one parse).
void loadSpec();
// Whether loadSpec has run in this process (commands that need no more
// than fields never trigger it).
bool specLoaded();

// The parsed description (calls loadSpec); null when it did not parse.
const nlohmann::json& specDoc();
// A schema of components/schemas by name (calls loadSpec); nullptr when the
// description has no object of that name.
const nlohmann::json* specSchema(std::string_view name);
// One endpoint's fields sorted by Path, from the table the build derived
// from the description with buildFields (fieldtable.h): no parse. Empty for
// a name outside the table.
const std::vector<field>& specFields(std::string_view endpoint);
// parse, extract, split, classify and edit fields concatenated in that order.
std::vector<field> allFields();

// The walker itself, for any description: what the build derives the field
// table from. Tests feed it small fixtures.
std::map<std::string, std::vector<field>> buildFields(const nlohmann::json& doc);
// Display name of a schema: the reference's name after its last "__",
// "type", or "X[]" / "(A|B)[]" for arrays.
std::string typeName(const nlohmann::json& schema);
