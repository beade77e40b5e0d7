// The renderers of the five document endpoints: one result in the chosen
// output form on a writer. The plain forms (markdown, JSON, job handles)
// are the library's, painted for a colour terminal; the human forms
// (tables, labels, confidence words) are the program's.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "framework/command.h"
#include "output/ui.h"
#include "zelvora/documents.h"
#include "zelvora/error.h"

// One answer of the service for one input, as the renderers receive it.
using result = zelvora::DocumentResult;

using renderFunc = zelvora::Status (*)(cmdCtx&, const result&, std::ostream&, std::string_view format);

// One line of -o jsonl: a compact object whose first member "input" is the
// label, followed by the members of the response (its own "input", if any,
// gives way to the label).
zelvora::Status writeInputLine(std::ostream& w, const result& r);

// Job status words: Pending and Completing yellow, Completed green, Failed
// and Cancelled red; any other status unchanged.
std::string jobStatusColor(const style& s, std::string_view status);
// Confidence words: high green, medium yellow, low red.
std::string confColor(const style& s, std::string_view conf);

zelvora::Status renderParse(cmdCtx& c, const result& r, std::ostream& w, std::string_view format);
zelvora::Status renderExtract(cmdCtx& c, const result& r, std::ostream& w, std::string_view format);
zelvora::Status renderSplit(cmdCtx& c, const result& r, std::ostream& w, std::string_view format);
zelvora::Status renderClassify(cmdCtx& c, const result& r, std::ostream& w, std::string_view format);
zelvora::Status renderEdit(cmdCtx& c, const result& r, std::ostream& w, std::string_view format);
