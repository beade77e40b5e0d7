// The request body as a generic JSON object reached by dotted paths, and
// the readers of JSON arguments (files, inline JSON, standard input).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zelvora/error.h"

// A decimal integer with an optional sign and nothing around it.
std::optional<std::int64_t> readInt(std::string_view s);

// The largest list index a set path may name, and the most list elements
// all set paths of one body may append together: larger lists would only
// fill memory with nulls.
inline constexpr std::int64_t maxListIndex = 100000;
inline constexpr std::size_t maxListGrowth = 1000000;

// "a[0].b", "a.0.b", "a..0.b" and ".a.0.b." all give {"a", "0", "b"}.
std::vector<std::string> splitPath(std::string_view path);

struct body {
  nlohmann::json doc = nlohmann::json::object();  // always an object
  // List elements that set has appended so far, over all its paths.
  std::size_t listGrowth = 0;

  // Stores v at path, creating objects (or lists, before an integer segment)
  // on the way. Containers created before a failure stay. A list index may
  // be at most maxListIndex, and all paths together may append at most
  // maxListGrowth list elements. A path and value nested deeper than
  // zelvora::MaxJSONDepth levels in all are refused before anything changes.
  zelvora::Status set(std::string_view path, nlohmann::json v);
  // The value at path, or nullptr when absent. A JSON null is returned as
  // such; callers treat it like absent. An empty path gives the whole body.
  const nlohmann::json* get(std::string_view path) const;
  // True when get(path) finds a value that is not null.
  bool present(std::string_view path) const;
  // Deep merge: objects merge key by key, anything else is replaced.
  void merge(const body& other);
  // An independent copy (integers stay exact).
  body clone() const;
};

// Standard input, read once per process with surrounding white space removed
// and kept; every later call returns the kept bytes without reading again.
// Only the first call can fail.
zelvora::Result<std::string> readStdin();
// The same bytes exactly as read (a document on standard input keeps every
// byte); shares the one read with readStdin.
zelvora::Result<std::shared_ptr<const std::string>> readStdinBytes();
// Tests: the source of readStdin (nullptr restores the real standard input)
// and a cleared cache.
using stdinReader = std::function<zelvora::Result<std::string>()>;
void resetStdin(stdinReader reader = nullptr);

// The whole file; errors read "open PATH: no such file or directory" and the
// like.
zelvora::Result<std::string> readWholeFile(const std::string& path);

// JSON named by arg: "-" (standard input), inline JSON (text starting with
// "{" or "["), or a file path. Undecodable text: "ARG: not valid JSON: ...".
zelvora::Result<nlohmann::json> loadJSONArg(std::string_view arg);
// loadJSONArg that must give an object ("config must be a JSON object").
zelvora::Result<body> loadBody(std::string_view arg);
// The value of a --set: JSON when it decodes, "@file" / "@-" loaded as JSON,
// otherwise the text itself; text that looks like broken JSON is refused.
zelvora::Result<nlohmann::json> parseSetValue(std::string_view text);
// A file's text (or "-" for standard input) with surrounding white space
// removed; not decoded.
zelvora::Result<std::string> readFileArg(std::string_view arg);
