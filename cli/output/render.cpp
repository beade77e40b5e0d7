#include "output/render.h"

#include <algorithm>
#include <optional>
#include <fmt/format.h>

#include "atomicfile.h"
#include "input.h"
#include "jobwait.h"
#include "output/jsonprint.h"
#include "output/layout.h"
#include "zelvora/json.h"
#include "zelvora/text.h"
#include "zelvora/types.h"

namespace {

zelvora::Status checkWrite(std::ostream& w) {
  w.flush();
  if (!w) return zelvora::fail("write error");
  return {};
}

template <class T>
zelvora::Result<T> decodeInto(const result& r, std::string_view typeName) {
  auto v = T::fromJSON(r.rawJSON);
  if (!v) return zelvora::fail(zelvora::Error::wrap(fmt::format("decode {}", typeName), v.error()));
  return v;
}

// The text of a string member; nullopt when missing or not a string.
std::optional<std::string> textMember(const zelvora::JSONView& obj, std::string_view key) {
  auto m = obj.member(key);
  if (!m.isString()) return std::nullopt;
  return m.str();
}

// "auto" shows the human form only on a coloured standard output.
bool humanForm(std::string_view format, const style& s) { return format == "pretty" || (format == "auto" && s.on); }

zelvora::Status writeResultMember(std::ostream& w, const result& r) { return writeJSON(w, r.raw().member("result")); }

}  // namespace

zelvora::JSONView result::raw() const {
  if (normalized) return zelvora::JSONView::normalized(rawJSON);
  auto v = zelvora::JSONView::check(rawJSON);
  return v ? *v : zelvora::JSONView();
}

bool isJobTicket(const zelvora::JSONView& raw) {
  auto members = raw.members();
  if (members.empty()) return false;
  auto id = raw.member("job_id");
  if (id.empty() || id.isNull()) return false;
  for (const auto& [k, v] : members)
    if (k != "job_id" && k != "status") return false;
  return true;
}

zelvora::Status writeFull(std::ostream& w, const result& r) { return writeJSON(w, r.raw()); }

zelvora::Status writeID(std::ostream& w, const result& r) {
  if (r.jobID.empty()) return zelvora::fail("response has no job_id");
  w << jobHandle(r.jobID) << '\n';
  return checkWrite(w);
}

zelvora::Status writeInputLine(std::ostream& w, const result& r) {
  auto raw = r.raw();
  if (!r.normalized) {
    // A job ticket as it came: small, read as a tree.
    nlohmann::ordered_json o;
    o["input"] = r.input;
    if (nlohmann::json t = raw.tree(); t.is_object())
      for (const auto& [k, v] : t.items())
        if (k != "input") o[k] = v;
    w << compactJSON(o) << '\n';
    return checkWrite(w);
  }
  // Normalized text already holds each member once, in byte order and in
  // the compact form: the members are copied after "input".
  w << "{\"input\":" << zelvora::encodeJSONString(r.input, false);
  if (raw.isObject())
    for (const auto& [k, v] : raw.members())
      if (k != "input") w << ',' << zelvora::encodeJSONString(k, false) << ':' << v.text();
  w << "}\n";
  return checkWrite(w);
}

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

std::string pagesCompact(std::vector<std::int64_t> pages) {
  if (pages.empty()) return "-";
  std::sort(pages.begin(), pages.end());
  std::string out;
  auto close = [&](std::int64_t a, std::int64_t b) {
    if (!out.empty()) out += ',';
    out += a == b ? std::to_string(a) : fmt::format("{}-{}", a, b);
  };
  std::int64_t start = pages[0], last = pages[0];
  for (std::size_t i = 1; i < pages.size(); ++i) {
    if (pages[i] == last + 1) {
      last = pages[i];
      continue;
    }
    close(start, last);
    start = last = pages[i];
  }
  close(start, last);
  return out;
}

namespace {

// The chunk list of a full result, as writeJSON prints it through the
// chunk model, one chunk at a time.
zelvora::Status writeChunks(std::ostream& w, const zelvora::List<zelvora::ParseChunk>& list,
                            const std::vector<std::string_view>& chunks) {
  if (list.isNull()) return writeJSON(w, nlohmann::json());
  if (chunks.empty()) return writeJSON(w, nlohmann::json::array());
  style s = stdoutStyle(w);
  w << '[';
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    auto chunk = zelvora::ParseChunk::fromJSON(chunks[i]);
    if (!chunk) return std::unexpected(chunk.error());  // read once already: not reached
    w << (i == 0 ? "\n  " : ",\n  ");
    if (!streamJSON(w, zelvora::JSONView::trusted(chunk->toJSON()), s, 1, true)) break;
  }
  w << "\n]\n";
  return checkWrite(w);
}

// The chunk texts trimmed, without the empty ones, a blank line between
// them and a line feed after the last.
zelvora::Status writeChunkContents(std::ostream& w, const std::vector<std::string_view>& chunks) {
  bool any = false;
  for (auto text : chunks) {
    auto chunk = zelvora::ParseChunk::fromJSON(text);
    if (!chunk) return std::unexpected(chunk.error());  // read once already: not reached
    std::string_view t = zelvora::TrimSpace(chunk->Content);
    if (t.empty()) continue;
    if (any) w << "\n\n";
    w << t;
    any = true;
    if (!w) break;
  }
  w << '\n';
  return checkWrite(w);
}

}  // namespace

zelvora::Status renderParse(cmdCtx&, const result& r, std::ostream& w, std::string_view format) {
  if (format == "id") return writeID(w, r);
  if (format == "json") return writeFull(w, r);
  // The reply is read whole, so a fault anywhere in it stops the output
  // before it starts, but its chunks are only checked there: they are read
  // again one at a time while printing.
  std::vector<std::string_view> chunks;
  auto resp = zelvora::ParseResponse::fromJSONChunkTexts(r.rawJSON, chunks);
  if (!resp) return zelvora::fail(zelvora::Error::wrap("decode zelvora.ParseResponse", resp.error()));
  if (!resp->Result.FullResult) return zelvora::fail("parse result is not inline");
  if (format == "payload") return writeChunks(w, resp->Result.FullResult->Chunks, chunks);
  return writeChunkContents(w, chunks);
}

zelvora::Status renderExtract(cmdCtx&, const result& r, std::ostream& w, std::string_view format) {
  if (format == "id") return writeID(w, r);
  if (format == "json") return writeFull(w, r);
  auto raw = r.raw();
  auto value = raw.member("result");
  if (value.isArray()) {
    auto elements = value.elements();
    if (elements.size() == 1) value = elements[0];
  }
  style s = stdoutStyle(w);
  if (humanForm(format, s)) {
    if (auto conf = textMember(raw, "confidence"))
      writeErr(streams().colorErr.dim("confidence: ") + confColor(s, *conf) + "\n");
  }
  return writeJSON(w, value);
}

zelvora::Status renderSplit(cmdCtx&, const result& r, std::ostream& w, std::string_view format) {
  if (format == "json") return writeFull(w, r);
  if (format == "payload") return writeResultMember(w, r);
  if (format == "id") return writeID(w, r);
  auto resp = decodeInto<zelvora::SplitResponse>(r, "zelvora.SplitResponse");
  if (!resp) return std::unexpected(resp.error());
  style s = stdoutStyle(w);
  bool tableForm = humanForm(format, s);
  if (format == "auto" && !tableForm) return writeResultMember(w, r);

  struct row {
    std::string name, pages, conf, partition;
  };
  std::vector<row> rows;
  const auto& res = resp->Result;
  if (res.SplitResult) {
    for (const auto& sp : res.SplitResult->Splits) {
      rows.push_back({sp.Name, pagesCompact(sp.Pages), sp.Conf, ""});
      for (const auto& pt : sp.Partitions) rows.push_back({"  " + pt.Name, pagesCompact(pt.Pages), pt.Conf, "partition"});
    }
  } else if (res.DeepSplitResult) {
    for (const auto& sp : res.DeepSplitResult->Splits) {
      std::vector<std::int64_t> pages;
      int low = 0;
      for (const auto& ev : sp.Pages) {
        pages.push_back(ev.PageNumber);
        if (ev.Confidence == "low") low++;
      }
      rows.push_back({sp.Name, pagesCompact(pages), low == 0 ? "high" : fmt::format("{} low", low), ""});
    }
  }
  if (tableForm) {
    std::vector<std::vector<std::string>> cells{{"section", "pages", "confidence"}};
    for (const auto& rw : rows) cells.push_back({s.bold(rw.name), s.cyan(rw.pages), confColor(s, rw.conf)});
    table(w, s, cells);
    return checkWrite(w);
  }
  for (const auto& rw : rows) w << zelvora::TrimSpace(rw.name) << '\t' << rw.pages << '\t' << rw.conf << '\n';
  return checkWrite(w);
}

zelvora::Status renderClassify(cmdCtx&, const result& r, std::ostream& w, std::string_view format) {
  if (format == "json") return writeFull(w, r);
  if (format == "payload") return writeResultMember(w, r);
  if (format == "id") return writeID(w, r);
  auto raw = r.raw();
  std::string category = textMember(raw.member("result"), "category").value_or("");
  style s = stdoutStyle(w);
  std::string line = category;
  if (humanForm(format, s)) {
    line = s.bold(s.green(category));
    if (auto conf = textMember(raw.member("response_confidence"), "confidence"))
      line += "  " + s.dim("confidence ") + confColor(s, *conf);
    if (auto g = textMember(raw.member("extra_metadata"), "grouping")) line += "  " + s.dim("group ") + *g;
  }
  w << line << '\n';
  return checkWrite(w);
}

zelvora::Status renderEdit(cmdCtx& c, const result& r, std::ostream& w, std::string_view format) {
  std::string address = textMember(r.raw(), "document_url").value_or("");
  if (!c.global.save.empty() && !address.empty()) {
    // The edited document itself goes to the --save path; the file the
    // runner opened for the rendering is dropped, not left half-written.
    if (auto* fs = dynamic_cast<atomicFile::fileStream*>(&w)) fs->owner->discard();
    auto sp = startSpinner("downloading edited document");
    auto st = download(c, address, c.global.save);
    sp->finish();
    return st;
  }
  if (format == "json") return writeFull(w, r);
  if (format == "payload") {
    nlohmann::ordered_json o;
    o["document_url"] = address;
    o["job_id"] = r.jobID;
    return writeJSON(w, o);
  }
  if (format == "id") return writeID(w, r);
  style s = stdoutStyle(w);
  if (humanForm(format, s)) {
    w << s.dim("edited document (presigned, expires):") << '\n'
      << "  " << s.under(address) << '\n'
      << s.dim("  tip: --save out.pdf downloads it for you") << '\n';
    return checkWrite(w);
  }
  w << address << '\n';
  return checkWrite(w);
}
