#include "batch/outputnames.h"


#include "zelvora/documents.h"
#include "zelvora/text.h"

namespace zelvora {

std::string OutputStem(std::string_view label) {
  std::string_view s = label;
  while (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.remove_suffix(1);
  auto slash = s.find_last_of("/\\");
  std::string_view base = slash == std::string_view::npos ? s : s.substr(slash + 1);
  if (base == "/" || base == "\\") base = {};
  // The extension is taken from the label as given, so "a.pdf/" keeps its name.
  auto lslash = label.find_last_of("/\\");
  auto dot = label.rfind('.');
  if (dot != std::string_view::npos && (lslash == std::string_view::npos || dot > lslash)) {
    auto ext = label.substr(dot);
    if (base.ends_with(ext)) base.remove_suffix(ext.size());
  }
  return std::string(base);
}

std::string FileForm(const Endpoint& ep, std::string_view format, bool async) {
  if (async && !ep.AsyncPath.empty()) return "id";
  if (format == "auto" || format == "pretty") return ep.Ext == ".json" ? "payload" : "md";
  return std::string(format);
}

std::string formExtension(const Endpoint& ep, std::string_view form) {
  if (form == "json" || form == "payload" || form == "jsonl") return ".json";
  if (form == "id") return ".txt";
  if (form == "md") {
    if (ep.Name == "split") return ".tsv";
    if (ep.Name == "classify" || ep.Name == "edit") return ".txt";
  }
  return ep.Ext;
}

std::string NameSuffix(const Endpoint& ep, std::string_view form) { return "." + ep.Name + formExtension(ep, form); }

std::string NameBook::take(const std::string& stem, const std::string& suffix) {
  std::string name = stem + suffix;
  for (int n = 2; taken_.count(zelvora::AsciiLower(name)); ++n) name = stem + "-" + std::to_string(n) + suffix;
  taken_.insert(zelvora::AsciiLower(name));
  return name;
}

std::string documentStem(const Document& doc) {
  std::string stem = OutputStem(doc.Label);
  return doc.Folder.empty() ? stem : doc.Folder + "/" + stem;
}

std::vector<std::string> outputNames(const std::vector<Document>& inputs, const Endpoint& ep) {
  NameBook book;
  std::string suffix = NameSuffix(ep, FileForm(ep, "auto", false));
  std::vector<std::string> names;
  names.reserve(inputs.size());
  for (const auto& in : inputs) names.push_back(book.take(OutputStem(in.Label), suffix));
  return names;
}

}  // namespace zelvora
