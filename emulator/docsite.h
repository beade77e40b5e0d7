// The documentation site the emulator serves: an llms.txt index in the
// "- [Title](base/slug.md): description" line form and markdown pages about
// zelvora's options.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvora::emulator {

struct DocPage {
  std::string slug;  // path below the base address, without ".md"
  std::string title;
  std::string description;
  std::string markdown;
};

const std::vector<DocPage>& docPages();
const DocPage* findDocPage(std::string_view slug);

// The index for a site whose base address (scheme, host and any prefix,
// no trailing "/") is base.
std::string llmsIndex(std::string_view base);

}  // namespace zelvora::emulator
