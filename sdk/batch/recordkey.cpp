#include "batch/recordkey.h"

#include <filesystem>

namespace zelvora {

bool isLocalFile(const Document& doc) { return doc.Handle.empty() && !doc.Bytes && !doc.Source; }

RecordKeys::RecordKeys(BatchDisk& disk, const std::string& outDir)
    : disk_(disk), realOutDir_(outDir.empty() ? "" : disk.realPath(outDir).value_or("")) {}

std::optional<std::string> RecordKeys::realPathOf(const Document& doc) {
  if (!isLocalFile(doc)) return std::nullopt;
  std::filesystem::path p(doc.Label);
  std::string folder = p.parent_path().string();
  if (folder.empty()) folder = ".";
  auto [at, fresh] = realFolders_.try_emplace(folder);
  if (fresh) at->second = disk_.realPath(folder);
  if (!at->second) return std::nullopt;
  return (std::filesystem::path(*at->second) / p.filename()).lexically_normal().string();
}

std::string RecordKeys::keyOf(const Document& doc, const std::optional<std::string>& real) const {
  if (!real) return doc.Label;
  if (realOutDir_.empty()) return *real;
  return std::filesystem::path(*real).lexically_relative(realOutDir_).string();
}

}  // namespace zelvora
