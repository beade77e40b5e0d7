#include "donerecord.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fmt/format.h>

#include "atomicfile.h"
#include "body.h"
#include "digest.h"
#include "jsonprint.h"
#include "zelvora/json.h"
#include "zelvora/text.h"

namespace fs = std::filesystem;

namespace {

// A file changed within this long before it was looked at may change
// again without its size or time showing it; its stamp is not trusted.
constexpr std::chrono::seconds settleTime{2};

nlohmann::ordered_json toJSON(const doneEntry& e) {
  nlohmann::ordered_json o;
  o["input"] = e.input;
  o["output"] = e.output;
  if (!e.finished()) return o;
  o["content"] = e.content.digest;
  o["size"] = e.content.size;
  o["mtime_ns"] = e.content.mtimeNs;
  o["body"] = e.body;
  o["form"] = e.form;
  o["job_id"] = e.jobID.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(e.jobID);
  o["pages"] = e.pages;
  o["credits"] = e.credits;
  return o;
}

std::optional<doneEntry> fromJSON(std::string_view text) {
  auto v = zelvora::decodeJSON(text);
  if (!v || !v->is_object()) return std::nullopt;
  const auto& o = *v;
  auto str = [&](const char* k) {
    auto it = o.find(k);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto num = [&](const char* k, auto def) {
    auto it = o.find(k);
    return it != o.end() && it->is_number() ? it->get<decltype(def)>() : def;
  };
  doneEntry e;
  e.input = str("input");
  e.output = str("output");
  if (e.input.empty() && !o.contains("input")) return std::nullopt;
  e.content.digest = str("content");
  e.content.size = num("size", std::int64_t{-1});
  e.content.mtimeNs = num("mtime_ns", std::int64_t{0});
  e.body = str("body");
  e.form = str("form");
  e.jobID = str("job_id");
  e.pages = num("pages", std::int64_t{0});
  e.credits = num("credits", 0.0);
  return e;
}

}  // namespace

zelvora::Result<contentStamp> stampOf(std::string_view label, std::string_view handle, const contentStamp* known,
                                      const std::string* document) {
  contentStamp s;
  if (!handle.empty()) {
    s.digest = sha256Hex(handle);
    return s;
  }
  if (document != nullptr) {
    s.digest = sha256Hex(*document);
    return s;
  }
  std::string path(label);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return zelvora::fail("open " + path + ": " + zelvora::ErrnoText(errno));
  s.size = static_cast<std::int64_t>(st.st_size);
  s.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  if (known && known->mtimeNs != 0 && known->size == s.size && known->mtimeNs == s.mtimeNs && !known->digest.empty()) {
    s.digest = known->digest;
    return s;
  }
  auto now = std::chrono::system_clock::now().time_since_epoch();
  if (std::chrono::nanoseconds(now).count() - s.mtimeNs < std::chrono::nanoseconds(settleTime).count()) s.mtimeNs = 0;
  auto d = fileSHA256(path);
  if (!d) return std::unexpected(d.error());
  s.digest = std::move(*d);
  return s;
}

bool doneRecord::existsIn(const std::string& outDir) {
  std::error_code ec;
  return fs::is_directory(fs::path(outDir) / doneDirName, ec);
}

zelvora::Result<std::unique_ptr<doneRecord>> doneRecord::open(const std::string& outDir, bool create) {
  std::string dir = (fs::path(outDir) / doneDirName).string();
  if (create) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return zelvora::fail("mkdir " + dir + ": " + zelvora::ErrnoText(ec.value()));
  }
  return std::unique_ptr<doneRecord>(new doneRecord(std::move(dir)));
}

std::string doneRecord::pathOf(std::string_view name) const {
  // One file per name as a case-folding file system would see it, so two
  // names that differ only in case never both belong to someone.
  return (fs::path(dir_) / zelvora::AsciiLower(name)).string();
}

zelvora::Result<doneRecord::claim> doneRecord::claimName(const std::string& label, const std::string& stem,
                                                         const std::string& suffix, bool reserve) {
  constexpr int maxTries = 100000;
  for (int i = 1; i <= maxTries; ++i) {
    std::string name = i == 1 ? stem + suffix : fmt::format("{}-{}{}", stem, i, suffix);
    std::string path = pathOf(name);
    for (int race = 0; race < 3; ++race) {
      auto text = readWholeFile(path);
      if (text) {
        auto e = fromJSON(*text);
        if (!e || e->input != label) break;  // another input's name
        claim c{e->output.empty() ? name : e->output, std::nullopt};
        if (e->finished()) c.entry = std::move(*e);
        return c;
      }
      std::error_code ec;
      if (fs::exists(path, ec)) {
        // Made by another claimer between the read and now: read it again.
        if (race + 1 < 3) continue;
        return std::unexpected(text.error());
      }
      if (!reserve) return claim{name, std::nullopt};
      auto f = atomicFile::create(path);
      if (!f) return std::unexpected(f.error());
      doneEntry mine;
      mine.input = label;
      mine.output = name;
      (*f)->stream() << compactJSON(toJSON(mine)) << '\n';
      auto made = (*f)->commitIfAbsent();
      if (!made) return std::unexpected(made.error());
      if (*made) return claim{name, std::nullopt};
      // Claimed by someone else a moment ago: read whose it is.
    }
  }
  return zelvora::fail("no free output name for " + label + " in " + dir_);
}

zelvora::Status doneRecord::write(const doneEntry& e) {
  auto f = atomicFile::create(pathOf(e.output));
  if (!f) return std::unexpected(f.error());
  (*f)->stream() << compactJSON(toJSON(e)) << '\n';
  return (*f)->commit();
}
