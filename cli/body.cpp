/*
 * Holds the body type's path methods and the helpers that read stdin, files and JSON arguments; as
 * shown, every reader, loader and parser here, and set, returns a failing result with a message,
 * and get finds no value.
 */
#include "body.h"

std::vector<std::string> splitPath(std::string_view) { return {}; }
zelvora::Status body::set(std::string_view, nlohmann::json) { return zelvora::fail("not built yet"); }
const nlohmann::json* body::get(std::string_view) const { return nullptr; }
// A path counts as present only when get finds a value that is not JSON null, so an explicit null
// reads the same as an absent one.
bool body::present(std::string_view path) const {
  auto* v = get(path);
  return v != nullptr && !v->is_null();
}
void body::merge(const body&) {}
body body::clone() const { return *this; }
zelvora::Result<std::string> readStdin() { return zelvora::fail("not built yet"); }
void resetStdin(stdinReader) {}
zelvora::Result<std::string> readWholeFile(const std::string&) { return zelvora::fail("not built yet"); }
zelvora::Result<nlohmann::json> loadJSONArg(std::string_view) { return zelvora::fail("not built yet"); }
zelvora::Result<body> loadBody(std::string_view) { return zelvora::fail("not built yet"); }
zelvora::Result<nlohmann::json> parseSetValue(std::string_view) { return zelvora::fail("not built yet"); }
zelvora::Result<std::string> readFileArg(std::string_view) { return zelvora::fail("not built yet"); }
