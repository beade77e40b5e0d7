#include "input.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>

#include "doctype.h"
#include "layout.h"
#include "ui.h"
#include "zelvora/json.h"
#include "zelvora/text.h"

namespace fs = std::filesystem;

std::string jobHandle(std::string_view id) {
  if (id.starts_with(jobPrefix)) return std::string(id);
  return std::string(jobPrefix) + std::string(id);
}

std::string stripJobHandle(std::string_view s) {
  if (s.starts_with(jobPrefix)) s.remove_prefix(jobPrefix.size());
  return std::string(s);
}

bool isRemote(std::string_view s) {
  return s.starts_with("http://") || s.starts_with("https://") || s.starts_with(uploadPrefix) ||
         s.starts_with(jobPrefix);
}

std::string pathExtension(std::string_view path) {
  auto slash = path.find_last_of("/\\");
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "";
  return zelvora::AsciiLower(path.substr(dot));
}

bool isDocExtension(std::string_view ext) {
  static constexpr std::array<std::string_view, 20> docExtensions = {
      ".pdf", ".png", ".jpg", ".jpeg", ".tif", ".tiff", ".webp", ".doc", ".docx", ".ppt",
      ".pptx", ".xls", ".xlsx", ".csv", ".numbers", ".txt", ".md", ".html", ".eml", ".msg"};
  return std::find(docExtensions.begin(), docExtensions.end(), ext) != docExtensions.end();
}


static zelvora::Result<std::vector<std::string>> walkDocuments(const std::string& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  if (ec) return zelvora::fail(dir + ": not a file, URL, zelvora:// or jobid:// handle");
  // Every entry's label is the folder as written, made normal once ("./a/"
  // and "a" both give "a/"), followed by the entry's path inside it.
  std::string prefix = (fs::path(dir) / "x").lexically_normal().string();
  prefix.pop_back();
  std::string_view root = dir;
  const std::size_t skip = root.size() + (root.ends_with('/') ? 0 : 1);
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) {
      ec.clear();
      continue;
    }
    // The entry's type comes from the directory listing where it can: no
    // stat per file. A link is taken as it is, even to a folder.
    std::error_code tec;
    bool link = it->is_symlink(tec);
    if (tec || (!link && it->is_directory(tec)) || tec) continue;
    const std::string& full = it->path().native();
    std::string path;
    if (full.size() > skip && std::string_view(full).starts_with(root)) {
      path = prefix;
      path.append(full, skip);
    } else {
      std::string rel = fs::path(full).lexically_relative(dir).generic_string();
      path = (fs::path(dir) / rel).lexically_normal().string();
    }
    if (isDocExtension(pathExtension(path))) found.push_back(std::move(path));
  }
  std::sort(found.begin(), found.end());
  return found;
}

inputRef namedInput(std::string label, std::string handle) {
  inputRef in;
  in.label = std::move(label);
  in.handle = std::move(handle);
  return in;
}

zelvora::Status expandInput(const std::string& arg, std::vector<inputRef>& into) {
  if (arg == "-") {
    auto in = stdinInput(true);
    if (!in) return std::unexpected(in.error());
    into.push_back(std::move(*in));
    return {};
  }
  if (isRemote(arg)) {
    into.push_back(namedInput(arg, arg));
    return {};
  }
  std::error_code ec;
  auto st = fs::status(arg, ec);
  if (ec || !fs::exists(st)) return zelvora::fail(arg + ": not a file, URL, zelvora:// or jobid:// handle");
  if (fs::is_directory(st)) {
    auto docs = walkDocuments(arg);
    if (!docs) return std::unexpected(docs.error());
    if (docs->empty()) return zelvora::fail(arg + ": no documents found");
    for (auto& d : *docs) into.push_back(namedInput(std::move(d)));
    return {};
  }
  into.push_back(namedInput(arg));
  return {};
}

zelvora::Result<std::vector<inputRef>> expandInputs(const std::vector<std::string>& args) {
  std::vector<inputRef> inputs;
  for (const auto& arg : args) {
    if (auto st = expandInput(arg, inputs); !st) return std::unexpected(st.error());
  }
  return inputs;
}

static bool nonEmptyString(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

zelvora::Result<stdinRef> stdinInput(bool documents) {
  auto raw = readStdin();
  if (!raw) return std::unexpected(raw.error());
  std::string text(trimSpace(*raw));
  if (text.empty()) return zelvora::fail("stdin is empty");
  if (text.front() == '{') {
    auto v = zelvora::decodeJSON(text);
    if (!v) return zelvora::fail(zelvora::Error::wrap("stdin", v.error()));
    if (!v->is_object()) return zelvora::fail("stdin is not a handle or JSON");
    auto& obj = *v;
    if (auto it = obj.find("input"); it != obj.end()) {
      if (!it->is_string()) return zelvora::fail("stdin body has a non-string input");
      std::string handle = it->get<std::string>();
      obj.erase(it);
      body cfg;
      cfg.doc = std::move(obj);
      stdinRef in = namedInput("stdin", std::move(handle));
      in.cfg = std::move(cfg);
      return in;
    }
    if (nonEmptyString(obj, "job_id")) return namedInput("stdin", jobHandle(obj["job_id"].get<std::string>()));
    if (nonEmptyString(obj, "file_id")) return namedInput("stdin", obj["file_id"].get<std::string>());
    if (nonEmptyString(obj, "document_url")) return namedInput("stdin", obj["document_url"].get<std::string>());
    return zelvora::fail("stdin JSON has no input, job_id, file_id or document_url");
  }
  std::string line(trimSpace(std::string_view(text).substr(0, text.find('\n'))));
  if (isRemote(line)) return namedInput("stdin", line);
  // A JSON list is never a document: it is refused as before.
  if (!documents || text.front() == '[') return zelvora::fail("stdin is not a handle or JSON");
  auto bytes = readStdinBytes();
  if (!bytes) return std::unexpected(bytes.error());
  std::string ext = sniffDocumentExtension(**bytes);
  if (ext.empty()) {
    return zelvora::fail(
        "stdin is not a handle, JSON or a document of a known type (PDF, PNG, JPEG, TIFF, DOCX, XLSX, PPTX or text)");
  }
  stdinRef in = namedInput("stdin");
  in.document = std::move(*bytes);
  in.uploadName = "stdin" + ext;
  return in;
}

namespace {

// Bytes held in memory as an upload source; seekable, so every attempt of
// the upload reads them again without a copy.
class memorySource : public zelvora::ByteSource {
 public:
  explicit memorySource(std::string_view bytes) : bytes_(bytes) {}
  zelvora::Result<std::size_t> read(char* buf, std::size_t n) override {
    std::size_t k = std::min(n, bytes_.size() - at_);
    std::copy_n(bytes_.data() + at_, k, buf);
    at_ += k;
    return k;
  }
  zelvora::Result<std::int64_t> seek(std::int64_t offset, int whence) override {
    std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<std::int64_t>(at_)
                                                                     : static_cast<std::int64_t>(bytes_.size());
    std::int64_t to = base + offset;
    if (to < 0 || to > static_cast<std::int64_t>(bytes_.size())) return zelvora::fail("seek out of range");
    at_ = static_cast<std::size_t>(to);
    return to;
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

}  // namespace

zelvora::Status needAPIKey(const cmdCtx& c) {
  if (c.apiKey.empty() && !c.global.dryRun) return zelvora::fail(errNoAPIKey);
  return {};
}

zelvora::Status inputRef::resolve(const zelvora::Context& ctx, const zelvora::Client& client) {
  if (!handle.empty()) return {};
  zelvora::Result<zelvora::UploadResponse> up;
  {
    auto sp = startSpinner(fmt::format("uploading {}", streams().colorErr.bold(label)));
    if (document) {
      memorySource src(*document);
      zelvora::UploadParams params;
      params.Extension = pathExtension(uploadName);
      up = client.Upload(ctx, src, uploadName, &params);
    } else {
      up = client.UploadFile(ctx, label);
    }
    sp->finish();
  }
  if (!up) return std::unexpected(up.error());
  handle = up->FileID;
  debug(fmt::format("{} → {}", label, handle));
  return {};
}
