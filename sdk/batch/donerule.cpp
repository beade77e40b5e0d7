#include "batch/donerule.h"

#include <chrono>

#include "files/digest.h"
#include "zelvora/json.h"

namespace zelvora {

namespace {

// A file changed within this long before it was looked at may change
// again without its size or time showing it: it is not at rest yet.
constexpr std::chrono::seconds restTime{2};

bool vouches(const ContentStamp* known, const ContentStamp& s) {
  return known && known->mtimeNs != 0 && known->size == s.size && known->mtimeNs == s.mtimeNs &&
         !known->digest.empty();
}

Status statInto(BatchDisk& disk, const std::string& path, ContentStamp& s) {
  auto st = disk.stat(path);
  if (!st) return std::unexpected(st.error());
  s.size = st->size;
  s.mtimeNs = st->mtimeNs;
  return {};
}

// A document kept elsewhere is the version its source names (an object's
// ETag and size): the same name with new content is another document.
ContentStamp sourceStamp(const Document& doc) {
  ContentStamp s;
  s.digest = sha256Hex(doc.Label + "\n" + doc.Source->Version());
  return s;
}

}  // namespace

std::string requestDigest(const Endpoint& ep, bool async, const nlohmann::json& body, const Document& doc) {
  nlohmann::json req = RequestBody(ep, doc, body);
  req.erase(ep.InputKey);
  bool viaAsync = async && !ep.AsyncPath.empty();
  return sha256Hex(ep.Name + (viaAsync ? "\nasync\n" : "\nsync\n") + encodeJSON(req, false));
}

bool recordMatches(const DoneEntry& known, std::string_view request, std::string_view form) {
  return known.finished() && known.body == request && known.form == form;
}

bool isDone(const DoneEntry& known, const ContentStamp& document, std::string_view request, std::string_view form,
            std::optional<std::int64_t> outputSize) {
  return recordMatches(known, request, form) && known.content.digest == document.digest && outputSize &&
         *outputSize > 0;
}

bool refusedAgain(const DoneEntry& known, const ContentStamp& document, std::string_view request, bool redoFailed) {
  return !redoFailed && known.refused && !known.content.digest.empty() && known.content.digest == document.digest &&
         known.body == request;
}

Result<ContentStamp> stampOf(BatchDisk& disk, BatchClock& clock, const Document& doc, const ContentStamp* known) {
  ContentStamp s;
  if (doc.Source) return sourceStamp(doc);
  if (!doc.Handle.empty()) {
    s.digest = sha256Hex(doc.Handle);
    return s;
  }
  if (doc.Bytes) {
    s.digest = sha256Hex(*doc.Bytes);
    return s;
  }
  if (auto st = statInto(disk, doc.Label, s); !st) return std::unexpected(st.error());
  if (vouches(known, s)) {
    s.digest = known->digest;
    return s;
  }
  auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(clock.wallNow().time_since_epoch()).count();
  if (now - s.mtimeNs < std::chrono::nanoseconds(restTime).count()) s.mtimeNs = 0;
  auto d = disk.digest(doc.Label);
  if (!d) return std::unexpected(d.error());
  s.digest = std::move(*d);
  return s;
}

std::optional<ContentStamp> vouchedStamp(BatchDisk& disk, const Document& doc, const ContentStamp& known) {
  ContentStamp s;
  if (doc.Source) return sourceStamp(doc);
  if (!doc.Handle.empty()) {
    s.digest = sha256Hex(doc.Handle);
    return s;
  }
  if (!statInto(disk, doc.Label, s) || !vouches(&known, s)) return std::nullopt;
  s.digest = known.digest;
  return s;
}

}  // namespace zelvora
