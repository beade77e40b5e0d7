// The five operations' endpoints, the two handle forms and the ways to name
// a document.
#include <memory>

#include "zelvora/documents.h"

namespace zelvora {

const Endpoint& EndpointOf(Operation op) {
  static const Endpoint parse{Operation::Parse, "parse", "/parse", "/parse_async", "input", ".md"};
  static const Endpoint extract{Operation::Extract, "extract", "/extract", "/extract_async", "input", ".json"};
  static const Endpoint split{Operation::Split, "split", "/split", "/split_async", "input", ".json"};
  static const Endpoint classify{Operation::Classify, "classify", "/classify", "", "input", ".json"};
  static const Endpoint edit{Operation::Edit, "edit", "/edit", "/edit_async", "document_url", ".json"};
  switch (op) {
    case Operation::Parse: return parse;
    case Operation::Extract: return extract;
    case Operation::Split: return split;
    case Operation::Classify: return classify;
    case Operation::Edit: return edit;
  }
  return parse;
}

const Endpoint* EndpointForResponseType(std::string_view type) {
  if (type == "parse") return &EndpointOf(Operation::Parse);
  if (type == "extract" || type == "v3_extract") return &EndpointOf(Operation::Extract);
  if (type == "split") return &EndpointOf(Operation::Split);
  if (type == "classify") return &EndpointOf(Operation::Classify);
  if (type == "edit") return &EndpointOf(Operation::Edit);
  return nullptr;
}

std::string JobHandle(std::string_view id) {
  if (id.starts_with(JobPrefix)) return std::string(id);
  return std::string(JobPrefix) + std::string(id);
}

std::string StripJobHandle(std::string_view s) {
  if (s.starts_with(JobPrefix)) s.remove_prefix(JobPrefix.size());
  return std::string(s);
}

bool IsRemote(std::string_view s) {
  return s.starts_with("http://") || s.starts_with("https://") || s.starts_with(UploadPrefix) ||
         s.starts_with(JobPrefix);
}

Document Document::File(std::string path) {
  Document d;
  d.Label = std::move(path);
  return d;
}

Document Document::FromBytes(std::string name, std::string bytes) {
  Document d;
  d.Label = name;
  d.UploadName = std::move(name);
  d.Bytes = std::make_shared<const std::string>(std::move(bytes));
  return d;
}

Document Document::Remote(std::string addressOrHandle) {
  Document d;
  d.Label = addressOrHandle;
  d.Handle = std::move(addressOrHandle);
  return d;
}

}  // namespace zelvora
