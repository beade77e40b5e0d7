#include "input.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <memory>

#include "fdio.h"
#include "inputs/doctype.h"
#include "output/layout.h"
#include "output/ui.h"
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


// The documents under dir, at any depth, in byte order. Folders that cannot
// be read are passed over; links are taken as entries, never followed into
// folders. An entry's type comes from the listing where the file system
// gives it, so a large folder costs no stat per file.
static zelvora::Result<std::vector<std::string>> walkDocuments(const std::string& dir) {
  std::vector<std::string> found;
  dirHandle top(::opendir(dir.c_str()));
  if (!top && errno == EACCES) return found;  // nothing in it can be read
  if (!top) return zelvora::fail(dir + ": not a file, URL, zelvora:// or jobid:// handle");
  // Every label is the folder as written, made normal once ("./a/" and "a"
  // both give "a/"), followed by the entry's path inside it.
  std::string prefix = (fs::path(dir) / "x").lexically_normal().string();
  prefix.pop_back();

  struct level {
    dirHandle d;
    std::string rel;  // the folder's path under dir, with a trailing slash; empty at the top
  };
  std::vector<level> stack;
  stack.push_back({std::move(top), ""});
  const std::string root = dir.ends_with('/') ? dir : dir + '/';
  while (!stack.empty()) {
    const dirent* e = ::readdir(stack.back().d.get());
    if (e == nullptr) {
      stack.pop_back();
      continue;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string rel = stack.back().rel;
    rel += name;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::lstat((root + rel).c_str(), &st) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    if (type == DT_DIR) {
      if (dirHandle sub{::opendir((root + rel).c_str())}) stack.push_back({std::move(sub), rel + '/'});
      continue;
    }
    if (isDocExtension(pathExtension(name))) found.push_back(prefix + rel);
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
    into.reserve(into.size() + docs->size());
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
