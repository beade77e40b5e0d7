#include "render.h"

#include <algorithm>
#include <fmt/format.h>

#include "atomicfile.h"
#include "input.h"
#include "jobwait.h"
#include "jsonprint.h"
#include "layout.h"
#include "zelvora/json.h"
#include "zelvora/types.h"
#include "zelvora/text.h"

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

const nlohmann::json* member(const nlohmann::json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

const std::string* textMember(const nlohmann::json& obj, const char* key) {
  auto m = member(obj, key);
  return m && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

// "auto" shows the human form only on a coloured standard output.
bool humanForm(std::string_view format, const style& s) { return format == "pretty" || (format == "auto" && s.on); }

zelvora::Status writeResultMember(std::ostream& w, const result& r) {
  auto m = member(r.raw, "result");
  return writeJSON(w, m ? *m : nlohmann::json());
}

}  // namespace

bool isJobTicket(const nlohmann::json& raw) {
  if (!raw.is_object() || raw.empty()) return false;
  auto it = raw.find("job_id");
  if (it == raw.end() || it->is_null()) return false;
  for (const auto& [k, v] : raw.items())
    if (k != "job_id" && k != "status") return false;
  return true;
}

zelvora::Status writeFull(std::ostream& w, const result& r) {
  auto v = zelvora::decodeJSON(r.rawJSON);
  return writeJSON(w, v ? *v : nlohmann::json());
}

zelvora::Status writeID(std::ostream& w, const result& r) {
  if (r.jobID.empty()) return zelvora::fail("response has no job_id");
  w << jobHandle(r.jobID) << '\n';
  return checkWrite(w);
}

zelvora::Status writeInputLine(std::ostream& w, const result& r) {
  nlohmann::ordered_json o;
  o["input"] = r.input;
  if (r.raw.is_object())
    for (const auto& [k, v] : r.raw.items())
      if (k != "input") o[k] = v;
  w << compactJSON(o) << '\n';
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

zelvora::Status renderParse(cmdCtx&, const result& r, std::ostream& w, std::string_view format) {
  if (format == "id") return writeID(w, r);
  if (format == "json") return writeFull(w, r);
  auto resp = decodeInto<zelvora::ParseResponse>(r, "zelvora.ParseResponse");
  if (!resp) return std::unexpected(resp.error());
  if (!resp->Result.FullResult) return zelvora::fail("parse result is not inline");
  const auto& chunks = resp->Result.FullResult->Chunks;
  if (format == "payload") {
    auto ordered = nlohmann::ordered_json::parse(zelvora::toJSON(chunks), nullptr, false);
    return writeJSON(w, ordered);
  }
  std::string text;
  for (const auto& ch : chunks) {
    std::string_view t = zelvora::TrimSpace(ch.Content);
    if (t.empty()) continue;
    if (!text.empty()) text += "\n\n";
    text += t;
  }
  w << text << '\n';
  return checkWrite(w);
}

zelvora::Status renderExtract(cmdCtx&, const result& r, std::ostream& w, std::string_view format) {
  if (format == "id") return writeID(w, r);
  if (format == "json") return writeFull(w, r);
  nlohmann::json value;
  if (auto m = member(r.raw, "result")) value = *m;
  if (value.is_array() && value.size() == 1) value = nlohmann::json(value[0]);
  style s = stdoutStyle(w);
  if (humanForm(format, s)) {
    if (auto conf = textMember(r.raw, "confidence"))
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
  std::string category;
  if (auto res = member(r.raw, "result"))
    if (auto cat = textMember(*res, "category")) category = *cat;
  style s = stdoutStyle(w);
  std::string line = category;
  if (humanForm(format, s)) {
    line = s.bold(s.green(category));
    if (auto rc = member(r.raw, "response_confidence"); rc && rc->is_object())
      if (auto conf = textMember(*rc, "confidence")) line += "  " + s.dim("confidence ") + confColor(s, *conf);
    if (auto em = member(r.raw, "extra_metadata"); em && em->is_object())
      if (auto g = textMember(*em, "grouping")) line += "  " + s.dim("group ") + *g;
  }
  w << line << '\n';
  return checkWrite(w);
}

zelvora::Status renderEdit(cmdCtx& c, const result& r, std::ostream& w, std::string_view format) {
  std::string address;
  if (auto u = textMember(r.raw, "document_url")) address = *u;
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
