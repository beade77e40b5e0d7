#include "discover/fieldline.h"

#include <cstddef>

#include "output/jsonprint.h"
#include "output/layout.h"
#include "output/ui.h"

namespace {

// The description up to its first sentence end: a "." followed by a blank
// and an ASCII capital, looked for in the first 220 characters.
std::string firstSentence(const std::string& d) {
  for (std::size_t i = 0; i + 2 < d.size() && i < 220; ++i) {
    if (d[i] == '.' && d[i + 1] == ' ' && d[i + 2] >= 'A' && d[i + 2] <= 'Z') return d.substr(0, i + 1);
  }
  return d;
}

}  // namespace

std::string oneLine(const field& f, bool color, int width) {
  style c{color};
  std::string head = c.cyan(f.Path);
  if (f.Required) head += c.red("*");
  std::string typ = f.Type.empty() ? std::string() : c.dim(f.Type);
  if (!f.Enum.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < f.Enum.size(); ++i) {
      if (i > 0) joined += "|";
      joined += f.Enum[i];
    }
    typ += " " + c.yellow(joined);
  }
  if (f.Default) typ += c.dim(" = " + compactJSON(*f.Default));
  std::string line = head + "  " + typ;
  if (f.Desc.empty()) return line;
  return line + "\n" + c.dim(wrapText(firstSentence(f.Desc), width, 4));
}
