// The result printers and the renderers of the five document endpoints:
// one result in the chosen output form on a writer.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "framework/command.h"
#include "output/ui.h"
#include "result.h"
#include "zelvora/error.h"

using renderFunc = zelvora::Status (*)(cmdCtx&, const result&, std::ostream&, std::string_view format);

// The full response, re-encoded (null when rawJSON does not decode).
zelvora::Status writeFull(std::ostream& w, const result& r);
// The job handle and a line feed; "response has no job_id" without one.
zelvora::Status writeID(std::ostream& w, const result& r);
// One line of -o jsonl: a compact object whose first member "input" is the
// label, followed by the members of the response (its own "input", if any,
// gives way to the label).
zelvora::Status writeInputLine(std::ostream& w, const result& r);

// Job status words: Pending and Completing yellow, Completed green, Failed
// and Cancelled red; any other status unchanged.
std::string jobStatusColor(const style& s, std::string_view status);
// Confidence words: high green, medium yellow, low red.
std::string confColor(const style& s, std::string_view conf);
// 3,1,2,7,9,8,12 -> "1-3,7-9,12"; empty -> "-".
std::string pagesCompact(std::vector<std::int64_t> pages);

zelvora::Status renderParse(cmdCtx& c, const result& r, std::ostream& w, std::string_view format);
zelvora::Status renderExtract(cmdCtx& c, const result& r, std::ostream& w, std::string_view format);
zelvora::Status renderSplit(cmdCtx& c, const result& r, std::ostream& w, std::string_view format);
zelvora::Status renderClassify(cmdCtx& c, const result& r, std::ostream& w, std::string_view format);
zelvora::Status renderEdit(cmdCtx& c, const result& r, std::ostream& w, std::string_view format);
