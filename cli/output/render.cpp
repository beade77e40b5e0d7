#include "output/render.h"

#include <fmt/format.h>

#include "documents/resultforms.h"
#include "files/atomicfile.h"
#include "output/jsonprint.h"
#include "output/layout.h"
#include "zelvora/text.h"

namespace {

// "auto" shows the human form only on a coloured standard output.
bool humanForm(std::string_view format, const style& s) { return format == "pretty" || (format == "auto" && s.on); }

// The colours of JSON on w: painted only on the program's coloured
// standard output.
const zelvora::JSONPaint* paintFor(const std::ostream& w) {
  return stdoutStyle(w).on ? &zelvora::terminalPaint() : nullptr;
}

}  // namespace

zelvora::Status writeInputLine(std::ostream& w, const result& r) { return zelvora::writeInputLine(w, r); }

std::string jobStatusColor(const style& s, std::string_view status) {
  if (status == "Pending" || status == "Completing") return s.yellow(status);
  if (status == "Completed") return s.green(status);
  if (status == "Failed" || status == "Cancelled") return s.red(status);
  return std::string(status);
}

std::string confColor(const style& s, std::string_view conf) {
  auto l = zelvora::AsciiLower(conf);
  if (l == "high") return s.green(conf);
  if (l == "medium") return s.yellow(conf);
  if (l == "low") return s.red(conf);
  return std::string(conf);
}

zelvora::Status renderParse(cmdCtx&, const result& r, std::ostream& w, std::string_view format) {
  if (format == "id") return zelvora::writeJobHandle(w, r);
  if (format == "json") return zelvora::writeWholeAnswer(w, r, paintFor(w));
  if (format == "payload") return zelvora::writeParseChunks(w, r, paintFor(w));
  return zelvora::WriteMarkdown(w, r);
}

zelvora::Status renderExtract(cmdCtx&, const result& r, std::ostream& w, std::string_view format) {
  if (format == "id") return zelvora::writeJobHandle(w, r);
  if (format == "json") return zelvora::writeWholeAnswer(w, r, paintFor(w));
  style s = stdoutStyle(w);
  if (humanForm(format, s)) {
    if (auto conf = zelvora::textMember(r.Raw(), "confidence"))
      writeErr(streams().colorErr.dim("confidence: ") + confColor(s, *conf) + "\n");
  }
  return zelvora::writeExtractValue(w, r, paintFor(w));
}

zelvora::Status renderSplit(cmdCtx&, const result& r, std::ostream& w, std::string_view format) {
  if (format == "json") return zelvora::writeWholeAnswer(w, r, paintFor(w));
  if (format == "payload") return zelvora::writeResultMember(w, r, paintFor(w));
  if (format == "id") return zelvora::writeJobHandle(w, r);
  auto rows = zelvora::splitRows(r);
  if (!rows) return std::unexpected(rows.error());
  style s = stdoutStyle(w);
  bool tableForm = humanForm(format, s);
  if (format == "auto" && !tableForm) return zelvora::writeResultMember(w, r, paintFor(w));
  if (tableForm) {
    std::vector<std::vector<std::string>> cells{{"section", "pages", "confidence"}};
    for (const auto& rw : *rows) cells.push_back({s.bold(rw.name), s.cyan(rw.pages), confColor(s, rw.conf)});
    table(w, s, cells);
    return zelvora::checkWrite(w);
  }
  for (const auto& rw : *rows) w << zelvora::TrimSpace(rw.name) << '\t' << rw.pages << '\t' << rw.conf << '\n';
  return zelvora::checkWrite(w);
}

zelvora::Status renderClassify(cmdCtx&, const result& r, std::ostream& w, std::string_view format) {
  if (format == "json") return zelvora::writeWholeAnswer(w, r, paintFor(w));
  if (format == "payload") return zelvora::writeResultMember(w, r, paintFor(w));
  if (format == "id") return zelvora::writeJobHandle(w, r);
  auto raw = r.Raw();
  std::string category = zelvora::textMember(raw.member("result"), "category").value_or("");
  style s = stdoutStyle(w);
  std::string line = category;
  if (humanForm(format, s)) {
    line = s.bold(s.green(category));
    if (auto conf = zelvora::textMember(raw.member("response_confidence"), "confidence"))
      line += "  " + s.dim("confidence ") + confColor(s, *conf);
    if (auto g = zelvora::textMember(raw.member("extra_metadata"), "grouping")) line += "  " + s.dim("group ") + *g;
  }
  w << line << '\n';
  return zelvora::checkWrite(w);
}

zelvora::Status renderEdit(cmdCtx& c, const result& r, std::ostream& w, std::string_view format) {
  std::string address = zelvora::textMember(r.Raw(), "document_url").value_or("");
  if (!c.global.save.empty() && !address.empty()) {
    // The edited document itself goes to the --save path; the file the
    // runner opened for the rendering is dropped, not left half-written.
    if (auto* fs = dynamic_cast<zelvora::AtomicFile::fileStream*>(&w)) fs->owner->discard();
    auto sp = startSpinner("downloading edited document");
    auto st = zelvora::Download(c.ctx, *c.client, address, c.global.save);
    sp->finish();
    return st;
  }
  if (format == "json") return zelvora::writeWholeAnswer(w, r, paintFor(w));
  if (format == "payload") return zelvora::writeEditPayload(w, r, paintFor(w));
  if (format == "id") return zelvora::writeJobHandle(w, r);
  style s = stdoutStyle(w);
  if (humanForm(format, s)) {
    w << s.dim("edited document (presigned, expires):") << '\n'
      << "  " << s.under(address) << '\n'
      << s.dim("  tip: --save out.pdf downloads it for you") << '\n';
    return zelvora::checkWrite(w);
  }
  w << address << '\n';
  return zelvora::checkWrite(w);
}
