// The forms an answer is written in, for files and for the program's
// standard output (private to the library and the program): JSON printed
// from the answer's text (coloured when given a paint), the job handle, one
// JSON Lines line, parse's markdown and chunks, each operation's value.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "zelvora/documents.h"
#include "zelvora/jsonpaint.h"
#include "zelvora/jsonview.h"

namespace zelvora {

// The name a value's kind goes by in messages: "object", "array",
// "string", "number", "boolean" or "null".
std::string jsonTypeName(const JSONView& v);

// The colours of JSON printed to a terminal: keys cyan, strings green,
// numbers yellow, true/false/null magenta.
const JSONPaint& terminalPaint();

// v indented by two spaces as the decoded tree prints, and a line feed;
// an empty view prints null. model: members as written (a model's toJSON).
Status writeJSONValue(std::ostream& w, const JSONView& v, const JSONPaint* paint, bool model = false);
// A small tree, members in its own order.
Status writeJSONTree(std::ostream& w, const nlohmann::ordered_json& v, const JSONPaint* paint);

// "json": the whole answer.
Status writeWholeAnswer(std::ostream& w, const DocumentResult& r, const JSONPaint* paint);
// "id": the job handle and a line feed; "response has no job_id" without one.
Status writeJobHandle(std::ostream& w, const DocumentResult& r);
// "jsonl": a compact object whose first member "input" is the label,
// followed by the members of the answer (its own "input" gives way).
Status writeInputLine(std::ostream& w, const DocumentResult& r);
// The answer's "result" member.
Status writeResultMember(std::ostream& w, const DocumentResult& r, const JSONPaint* paint);
// parse "payload": the chunk list as the chunk model prints it.
Status writeParseChunks(std::ostream& w, const DocumentResult& r, const JSONPaint* paint);
// extract's value: "result", a list of one unwrapped.
Status writeExtractValue(std::ostream& w, const DocumentResult& r, const JSONPaint* paint);
// edit "payload": {"document_url", "job_id"}.
Status writeEditPayload(std::ostream& w, const DocumentResult& r, const JSONPaint* paint);
// Flushes w; "write error" when it failed.
Status checkWrite(std::ostream& w);

}  // namespace zelvora

namespace zelvora {

// 3,1,2,7,9,8,12 -> "1-3,7-9,12"; empty -> "-".
std::string pagesCompact(std::vector<std::int64_t> pages);

// One section of a split answer as a row: name (partitions indented by two
// spaces), pages, confidence; partition marks a partition row.
struct SplitRow {
  std::string name, pages, conf;
  bool partition = false;
};
Result<std::vector<SplitRow>> splitRows(const DocumentResult& r);

// The text member of obj; nothing when missing or not a string.
std::optional<std::string> textMember(const JSONView& obj, std::string_view key);

}  // namespace zelvora
