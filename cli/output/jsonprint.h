// The JSON printers every command uses for standard output: indented and
// compact text, token colouring, and the colour decision for a writer.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "output/ui.h"
#include "zelvora/error.h"
#include "zelvora/jsonview.h"

// Two-space indentation, no prefix, "<", ">" and "&" written as they are, no
// final line feed. Generic objects list keys in byte order; ordered_json
// models keep their declared order.
std::string prettyJSON(const nlohmann::json& v);
std::string prettyJSON(const nlohmann::ordered_json& v);

// The same encoding on one line with no spaces between tokens.
std::string compactJSON(const nlohmann::json& v);
std::string compactJSON(const nlohmann::ordered_json& v);

// Paints JSON text token by token when s is on: keys cyan, strings green,
// numbers yellow, true/false/null magenta. Off: the text unchanged.
// Removing the colour codes always gives back the input.
std::string colorJSON(const style& s, std::string_view text);

// The name a value's kind goes by in messages: "object", "array",
// "string", "number", "boolean" or "null".
std::string jsonTypeName(const zelvora::JSONView& v);

// Colour for a writer: on only for the program's standard output stream
// (out()) while its colour switch is on.
style stdoutStyle(const std::ostream& w);

// prettyJSON of v, coloured by stdoutStyle(w), and one line feed; flushes w
// and reports a failed write.
zelvora::Status writeJSON(std::ostream& w, const nlohmann::json& v);
zelvora::Status writeJSON(std::ostream& w, const nlohmann::ordered_json& v);
// The same for the value in checked JSON text, printed straight from the
// text in pieces: the bytes writeJSON prints for the tree decodeJSON would
// read from it, without that tree. An empty view prints null.
zelvora::Status writeJSON(std::ostream& w, const zelvora::JSONView& v);
// The text a typed model wrote (its toJSON), printed as writeJSON prints
// the model: members in the model's declared order.
zelvora::Status writeModelJSON(std::ostream& w, std::string_view modelJSON);

// The piece writeJSON is made of, for printers that write a large value
// part by part: v as prettyJSON prints it at the given nesting level,
// coloured by s, with no final line feed; model for a model's text (members
// as written). False when writing to w failed.
bool streamJSON(std::ostream& w, const zelvora::JSONView& v, const style& s, int depth = 0, bool model = false);
