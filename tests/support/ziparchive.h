// Test data: a zip archive of empty stored files, enough for code that
// reads an archive's central directory (an Office document's parts).
#pragma once

#include <string>
#include <vector>

namespace ziparchive {

inline void put16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8 & 0xFF);
}
inline void put32(std::string& s, unsigned v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

// A zip archive of empty stored files with these names (and an archive
// comment, which moves the end record away from the end).
inline std::string zipOf(const std::vector<std::string>& names, const std::string& comment = "") {
  std::string zip, central;
  for (const auto& n : names) {
    unsigned offset = static_cast<unsigned>(zip.size());
    zip += "PK\x03\x04";
    put16(zip, 20), put16(zip, 0), put16(zip, 0), put16(zip, 0), put16(zip, 0);
    put32(zip, 0), put32(zip, 0), put32(zip, 0);
    put16(zip, static_cast<unsigned>(n.size())), put16(zip, 0);
    zip += n;
    central += "PK\x01\x02";
    put16(central, 20), put16(central, 20), put16(central, 0), put16(central, 0), put16(central, 0),
        put16(central, 0);
    put32(central, 0), put32(central, 0), put32(central, 0);
    put16(central, static_cast<unsigned>(n.size())), put16(central, 0), put16(central, 0);
    put16(central, 0), put16(central, 0), put32(central, 0), put32(central, offset);
    central += n;
  }
  unsigned cdOffset = static_cast<unsigned>(zip.size());
  zip += central;
  zip += "PK\x05\x06";
  put16(zip, 0), put16(zip, 0);
  put16(zip, static_cast<unsigned>(names.size())), put16(zip, static_cast<unsigned>(names.size()));
  put32(zip, static_cast<unsigned>(central.size())), put32(zip, cdOffset);
  put16(zip, static_cast<unsigned>(comment.size()));
  return zip + comment;
}

}  // namespace ziparchive
