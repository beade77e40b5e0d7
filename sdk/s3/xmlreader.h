// A small reader for the XML that S3 answers with (listings, errors,
// multipart replies): elements, their text and their children, with
// entities and CDATA read and namespaces and attributes set aside.
// Bounded: the caller caps the input, and nesting stops at 32 levels.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "zelvora/error.h"

namespace zelvora::s3 {

struct XMLElement {
  std::string name;  // local name: a "prefix:" is dropped
  std::string text;  // the element's own character data, entities read
  std::vector<XMLElement> children;

  // The first child named name; nullptr when none.
  const XMLElement* child(std::string_view name) const;
  // The text of the first child named name; "" when none.
  std::string childText(std::string_view name) const;
};

// The document's root element, or an error saying where the text stops
// being XML.
Result<XMLElement> parseXML(std::string_view text);

}  // namespace zelvora::s3
