// Whether an input of a batch is done: the one rule a re-run skips by, and
// the stamps of documents it compares.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "batch/world.h"
#include "zelvora/documents.h"

namespace zelvora {

// What a request is, as far as its result goes: the endpoint, sync or
// async, and the body with the document's own members, without the
// document itself.
std::string requestDigest(const Endpoint& ep, bool async, const nlohmann::json& body, const Document& doc);

// The record speaks for this request: it holds a finished entry made with
// the same request and into the same form. Whether the document and the
// output are still the same is isDone's to say.
bool recordMatches(const DoneEntry& known, std::string_view request, std::string_view form);

// An input is done when the record speaks for its request, the document is
// the one the record names (the same content), and the output the record
// names is still there and not empty (a file cut to nothing is no output;
// one edited by hand is kept). outputSize: nothing when there is no file.
bool isDone(const DoneEntry& known, const ContentStamp& document, std::string_view request, std::string_view form,
            std::optional<std::int64_t> outputSize);

// A --skip-done run passes over an input the service refused (a 4xx
// answer but a refused key) when the record holds that refusal for this
// very document (the same content) and request, unless asked to do every
// failed input again (redoFailed): the same request would be refused
// again. Any other failure is done again by a re-run, and so is a refused
// input whose document or request changed. Records written before
// refusals were recorded hold none: their inputs are done again.
bool refusedAgain(const DoneEntry& known, const ContentStamp& document, std::string_view request, bool redoFailed);

// The stamp of what a document is now. Remote documents are their handle;
// an object in a bucket its name and version (ETag and size); bytes in
// memory their content; a local file is stat'ed, and read for its
// digest unless known vouches for it (the same size and time). A file
// changed within the last two seconds may change again without its size or
// time showing it: its stamp keeps no time, so the next run reads it.
Result<ContentStamp> stampOf(BatchDisk& disk, BatchClock& clock, const Document& doc, const ContentStamp* known);
// The stamp when known vouches for it without reading the document: a
// remote document, an object in a bucket, or a local file of the same size
// and time.
std::optional<ContentStamp> vouchedStamp(BatchDisk& disk, const Document& doc, const ContentStamp& known);

}  // namespace zelvora
