#include "documents/resultforms.h"

#include <algorithm>
#include <chrono>
#include <sstream>

#include "zelvora/format.h"
#include "zelvora/jsonpaint.h"
#include "zelvora/json.h"
#include "zelvora/text.h"
#include "zelvora/types.h"

namespace zelvora {

using namespace std::chrono_literals;

// ---- answers ----

JSONView DocumentResult::Raw() const {
  if (Normalized) return JSONView::normalized(RawJSON);
  auto v = JSONView::check(RawJSON);
  return v ? *v : JSONView();
}

bool IsJobTicket(const JSONView& answer) {
  auto members = answer.members();
  if (members.empty()) return false;
  auto id = answer.member("job_id");
  if (id.empty() || id.isNull()) return false;
  for (const auto& [k, v] : members)
    if (k != "job_id" && k != "status") return false;
  return true;
}

bool DocumentResult::IsJobTicket() const { return !RawJSON.empty() && zelvora::IsJobTicket(Raw()); }

Usage DocumentResult::GetUsage() const {
  Usage u;
  // The usage object is small: read as a tree.
  nlohmann::json t = Raw().member("usage").tree();
  if (!t.is_object()) return u;
  if (auto n = t.find("num_pages"); n != t.end() && n->is_number())
    u.Pages = n->is_number_float() ? static_cast<std::int64_t>(n->get<double>()) : n->get<std::int64_t>();
  if (auto cr = t.find("credits"); cr != t.end() && cr->is_number()) u.Credits = cr->get<double>();
  return u;
}

std::string Summary(const DocumentResult& r, std::chrono::nanoseconds elapsed) {
  std::vector<std::string> parts;
  Usage u = r.GetUsage();
  if (u.Pages) parts.push_back(PagesText(*u.Pages));
  if (u.Credits) parts.push_back(CreditsText(*u.Credits));
  parts.push_back(formatDurationTrunc(elapsed, 100ms));
  if (!r.JobID.empty()) parts.push_back(JobHandle(r.JobID));
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += " · ";
    out += p;
  }
  return out;
}

std::string PagesText(std::int64_t pages) { return std::to_string(pages) + " pages"; }
std::string CreditsText(double credits) { return formatFixed(credits, 1) + " credits"; }

std::string jsonTypeName(const JSONView& v) {
  switch (v.kind()) {
    case JSONKind::Object: return "object";
    case JSONKind::List: return "array";
    case JSONKind::String: return "string";
    case JSONKind::Number: return "number";
    case JSONKind::Boolean: return "boolean";
    default: return "null";
  }
}

std::optional<std::string> textMember(const JSONView& obj, std::string_view key) {
  auto m = obj.member(key);
  if (!m.isString()) return std::nullopt;
  return m.str();
}

// ---- JSON printing ----

const JSONPaint& terminalPaint() {
  static const JSONPaint paint{"\x1b[36m", "\x1b[32m", "\x1b[33m", "\x1b[35m", "\x1b[0m"};
  return paint;
}

Status checkWrite(std::ostream& w) {
  w.flush();
  if (!w) return fail("write error");
  return {};
}

namespace {

// v at the given depth, with no final line feed; false when w failed.
bool streamValue(std::ostream& w, const JSONView& v, const JSONPaint* paint, int depth, bool model) {
  JSONPrintOptions how;
  how.indent = "  ";
  how.depth = depth;
  how.sortKeys = !model;
  // A model prints as the ordered tree read back from its text would, and
  // that reading takes the literal -0 for the integer 0.
  how.integerMinusZero = model;
  return printPaintedJSON(v, how, paint, [&w](std::string_view piece) {
    w.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    return static_cast<bool>(w);
  });
}

Status endJSON(std::ostream& w, bool ok) {
  if (ok) w << '\n';
  w.flush();
  if (!ok || !w) return fail("write failed");
  return {};
}

}  // namespace

Status writeJSONValue(std::ostream& w, const JSONView& v, const JSONPaint* paint, bool model) {
  if (v.empty()) return endJSON(w, streamValue(w, JSONView::trusted("null"), paint, 0, false));
  return endJSON(w, streamValue(w, v, paint, 0, model));
}

Status writeJSONTree(std::ostream& w, const nlohmann::ordered_json& v, const JSONPaint* paint) {
  std::string text = encodeJSON(v, false);
  return endJSON(w, streamValue(w, JSONView::trusted(text), paint, 0, true));
}

// ---- the forms ----

Status writeWholeAnswer(std::ostream& w, const DocumentResult& r, const JSONPaint* paint) {
  return writeJSONValue(w, r.Raw(), paint);
}

Status writeJobHandle(std::ostream& w, const DocumentResult& r) {
  if (r.JobID.empty()) return fail("response has no job_id");
  w << JobHandle(r.JobID) << '\n';
  return checkWrite(w);
}

Status writeInputLine(std::ostream& w, const DocumentResult& r) {
  auto raw = r.Raw();
  if (!r.Normalized) {
    // A job ticket as it came: small, read as a tree.
    nlohmann::ordered_json o;
    o["input"] = r.Input;
    if (nlohmann::json t = raw.tree(); t.is_object())
      for (const auto& [k, v] : t.items())
        if (k != "input") o[k] = v;
    w << encodeJSON(o, false) << '\n';
    return checkWrite(w);
  }
  // Normalized text already holds each member once, in byte order and in
  // the compact form: the members are copied after "input".
  w << "{\"input\":" << encodeJSONString(r.Input, false);
  if (raw.isObject())
    for (const auto& [k, v] : raw.members())
      if (k != "input") w << ',' << encodeJSONString(k, false) << ':' << v.text();
  w << "}\n";
  return checkWrite(w);
}

Status writeResultMember(std::ostream& w, const DocumentResult& r, const JSONPaint* paint) {
  return writeJSONValue(w, r.Raw().member("result"), paint);
}

namespace {

Result<ParseResponse> parseChunkTexts(const DocumentResult& r, std::vector<std::string_view>& chunks) {
  // The answer is read whole, so a fault anywhere in it stops the output
  // before it starts, but its chunks are only checked there: they are read
  // again one at a time while printing.
  auto resp = ParseResponse::fromJSONChunkTexts(r.RawJSON, chunks);
  if (!resp) return fail(Error::wrap("decode zelvora.ParseResponse", resp.error()));
  if (!resp->Result.FullResult) return fail("parse result is not inline");
  return resp;
}

}  // namespace

Status writeParseChunks(std::ostream& w, const DocumentResult& r, const JSONPaint* paint) {
  std::vector<std::string_view> chunks;
  auto resp = parseChunkTexts(r, chunks);
  if (!resp) return std::unexpected(resp.error());
  if (resp->Result.FullResult->Chunks.isNull()) return writeJSONValue(w, JSONView::trusted("null"), paint);
  if (chunks.empty()) return writeJSONValue(w, JSONView::trusted("[]"), paint);
  w << '[';
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    auto chunk = ParseChunk::fromJSON(chunks[i]);
    if (!chunk) return std::unexpected(chunk.error());  // read once already: not reached
    w << (i == 0 ? "\n  " : ",\n  ");
    if (!streamValue(w, JSONView::trusted(chunk->toJSON()), paint, 1, true)) break;
  }
  w << "\n]\n";
  return checkWrite(w);
}

Status WriteMarkdown(std::ostream& w, const DocumentResult& parse) {
  std::vector<std::string_view> chunks;
  auto resp = parseChunkTexts(parse, chunks);
  if (!resp) return std::unexpected(resp.error());
  bool any = false;
  for (auto text : chunks) {
    auto chunk = ParseChunk::fromJSON(text);
    if (!chunk) return std::unexpected(chunk.error());  // read once already: not reached
    std::string_view t = TrimSpace(chunk->Content);
    if (t.empty()) continue;
    if (any) w << "\n\n";
    w << t;
    any = true;
    if (!w) break;
  }
  w << '\n';
  return checkWrite(w);
}

Result<std::string> Markdown(const DocumentResult& parse) {
  std::ostringstream s;
  if (auto st = WriteMarkdown(s, parse); !st) return std::unexpected(st.error());
  return std::move(s).str();
}

Status writeExtractValue(std::ostream& w, const DocumentResult& r, const JSONPaint* paint) {
  auto value = r.Raw().member("result");
  if (value.isArray()) {
    auto elements = value.elements();
    if (elements.size() == 1) value = elements[0];
  }
  return writeJSONValue(w, value, paint);
}

Status writeEditPayload(std::ostream& w, const DocumentResult& r, const JSONPaint* paint) {
  nlohmann::ordered_json o;
  o["document_url"] = textMember(r.Raw(), "document_url").value_or("");
  o["job_id"] = r.JobID;
  return writeJSONTree(w, o, paint);
}

std::string pagesCompact(std::vector<std::int64_t> pages) {
  if (pages.empty()) return "-";
  std::sort(pages.begin(), pages.end());
  std::string out;
  auto close = [&](std::int64_t a, std::int64_t b) {
    if (!out.empty()) out += ',';
    out += a == b ? std::to_string(a) : std::to_string(a) + "-" + std::to_string(b);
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

Result<std::vector<SplitRow>> splitRows(const DocumentResult& r) {
  auto resp = SplitResponse::fromJSON(r.RawJSON);
  if (!resp) return fail(Error::wrap("decode zelvora.SplitResponse", resp.error()));
  std::vector<SplitRow> rows;
  const auto& res = resp->Result;
  if (res.SplitResult) {
    for (const auto& sp : res.SplitResult->Splits) {
      rows.push_back({sp.Name, pagesCompact(sp.Pages), sp.Conf, false});
      for (const auto& pt : sp.Partitions) rows.push_back({"  " + pt.Name, pagesCompact(pt.Pages), pt.Conf, true});
    }
  } else if (res.DeepSplitResult) {
    for (const auto& sp : res.DeepSplitResult->Splits) {
      std::vector<std::int64_t> pages;
      int low = 0;
      for (const auto& ev : sp.Pages) {
        pages.push_back(ev.PageNumber);
        if (ev.Confidence == "low") low++;
      }
      rows.push_back({sp.Name, pagesCompact(pages), low == 0 ? "high" : std::to_string(low) + " low", false});
    }
  }
  return rows;
}

// The plain forms of each operation, as files hold them.
Status WriteResult(std::ostream& w, const Endpoint& ep, const DocumentResult& r, std::string_view form) {
  if (form == "jsonl") return writeInputLine(w, r);
  // A job started without waiting is its handle, whatever the form.
  if (form == "id" || r.IsJobTicket()) return writeJobHandle(w, r);
  if (form == "json") return writeWholeAnswer(w, r, nullptr);
  switch (ep.Op) {
    case Operation::Parse:
      if (form == "payload") return writeParseChunks(w, r, nullptr);
      return WriteMarkdown(w, r);
    case Operation::Extract:
      return writeExtractValue(w, r, nullptr);
    case Operation::Split: {
      if (form == "payload" || form == "auto") return writeResultMember(w, r, nullptr);
      auto rows = splitRows(r);
      if (!rows) return std::unexpected(rows.error());
      for (const auto& rw : *rows) w << TrimSpace(rw.name) << '\t' << rw.pages << '\t' << rw.conf << '\n';
      return checkWrite(w);
    }
    case Operation::Classify:
      if (form == "payload") return writeResultMember(w, r, nullptr);
      w << textMember(r.Raw().member("result"), "category").value_or("") << '\n';
      return checkWrite(w);
    case Operation::Edit:
      if (form == "payload") return writeEditPayload(w, r, nullptr);
      w << textMember(r.Raw(), "document_url").value_or("") << '\n';
      return checkWrite(w);
  }
  return {};
}

}  // namespace zelvora
