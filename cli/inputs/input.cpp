#include "inputs/input.h"

#include <fmt/format.h>

#include "batch/inputs.h"
#include "inputs/doctype.h"
#include "output/callevents.h"
#include "output/layout.h"
#include "output/ui.h"
#include "zelvora/format.h"
#include "zelvora/json.h"

inputRef namedInput(std::string label, std::string handle) {
  inputRef in;
  in.Label = std::move(label);
  in.Handle = std::move(handle);
  return in;
}

// A file named directly is sent whatever its name, so its type is checked
// here: a folder walk takes documents by their extension only.
static zelvora::Status checkNamedFile(const inputRef& in) {
  if (!in.Handle.empty() || knownDocumentFile(in.Label)) return {};
  return zelvora::fail(in.Label + ": not a document of a known type; --force sends it anyway");
}

zelvora::Status expandInput(const std::string& arg, zelvora::NamedInputs& into, const zelvora::ExpandOptions& opts,
                            bool force) {
  if (arg == "-") {
    auto in = stdinInput(true, force);
    if (!in) return std::unexpected(in.error());
    into.emplace_back(std::move(*in));
    return {};
  }
  std::size_t first = into.size();
  if (auto st = zelvora::expandNameLazily(arg, into, opts); !st) return st;
  // One file named: check it (a folder gives documents only).
  if (!force && into.size() == first + 1) {
    const auto* named = std::get_if<inputRef>(&into.back());
    if (named != nullptr && named->Label == arg) {
      if (auto st = checkNamedFile(*named); !st) {
        into.pop_back();
        return st;
      }
    }
  }
  return {};
}

zelvora::Result<zelvora::NamedInputs> expandNamedInputs(const std::vector<std::string>& args,
                                                        const zelvora::ExpandOptions& opts, bool force) {
  zelvora::NamedInputs inputs;
  for (const auto& arg : args) {
    if (auto st = expandInput(arg, inputs, opts, force); !st) return std::unexpected(st.error());
  }
  return inputs;
}

zelvora::Result<std::vector<inputRef>> expandInputs(const std::vector<std::string>& args,
                                                    const zelvora::ExpandOptions& opts, bool force) {
  auto named = expandNamedInputs(args, opts, force);
  if (!named) return std::unexpected(named.error());
  return zelvora::heldDocuments(std::move(*named));
}

zelvora::ExpandOptions walkOptions(const std::string& outDir, bool hidden) {
  zelvora::ExpandOptions o;
  if (!outDir.empty()) o.PassOver.push_back(outDir);
  o.Hidden = hidden;
  o.PassedOver = [](const std::vector<std::string>& paths) {
    if (!streams().verbose) return;
    debug(fmt::format("passed over {} {} of unknown type", paths.size(), paths.size() == 1 ? "file" : "files"));
    for (const auto& p : paths) debug("  " + p);
  };
  return o;
}

static bool nonEmptyString(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

zelvora::Result<inputRef> stdinInput(bool documents, bool force) {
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
      inputRef in = namedInput("stdin", std::move(handle));
      in.Body = std::move(obj);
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
  // One line of text naming an input was meant as a list of inputs: sent
  // as a text document it would be billed for nothing.
  if (!force && ext == ".txt" && text.find('\n') == std::string::npos && readsAsInputName(text)) {
    return zelvora::fail("stdin holds the name " + zelvora::quote(text) +
                         ", not a document; to read inputs named on stdin use --inputs-from -");
  }
  if (ext.empty() && !force) {
    return zelvora::fail(
        "stdin is not a handle, JSON or a document of a known type (PDF, PNG, JPEG, TIFF, DOCX, XLSX, PPTX or text)");
  }
  inputRef in = namedInput("stdin");
  in.Bytes = std::move(*bytes);
  in.UploadName = "stdin" + ext;
  return in;
}

zelvora::Status needAPIKey(const cmdCtx& c) {
  if (c.apiKey.empty() && !c.global.dryRun) return zelvora::fail(errNoAPIKey);
  return {};
}

zelvora::Status resolve(const cmdCtx& c, inputRef& in) {
  callEvents shown("upload");
  return zelvora::Upload(c.ctx, *c.client, in, &shown);
}
