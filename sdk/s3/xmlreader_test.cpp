#include "s3/xmlreader.h"

#include <gtest/gtest.h>

namespace zelvora::s3 {
namespace {

TEST(XMLReader, ReadsAListingWithEntitiesCDATAAndNamespaces) {
  auto doc = parseXML(R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- a listing -->
<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">
  <Name>docs</Name>
  <Contents><Key>a &amp; b &lt;c&gt; &#233;&#x1F600;</Key><ETag>&quot;abc&quot;</ETag><Size>12</Size></Contents>
  <Contents><Key><![CDATA[x<y>&z]]></Key><s3:Size a='1>2'>0</s3:Size><Empty/></Contents>
  <IsTruncated>true</IsTruncated>
</ListBucketResult>
)");
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(doc->name, "ListBucketResult");
  ASSERT_EQ(doc->children.size(), 4u);
  EXPECT_EQ(doc->childText("Name"), "docs");
  EXPECT_EQ(doc->children[1].childText("Key"), "a & b <c> \xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(doc->children[1].childText("ETag"), "\"abc\"");
  EXPECT_EQ(doc->children[2].childText("Key"), "x<y>&z");
  EXPECT_EQ(doc->children[2].childText("Size"), "0");
  EXPECT_NE(doc->children[2].child("Empty"), nullptr);
  EXPECT_EQ(doc->childText("IsTruncated"), "true");
  EXPECT_EQ(doc->childText("Missing"), "");
}

TEST(XMLReader, RefusesWhatIsNotXML) {
  const char* bad[] = {
      "",
      "not xml",
      "<a><b></a>",
      "<a>unterminated",
      "<a>&nbsp;</a>",
      "<a>&#0;</a>",
      "<a>&#xD800;</a>",
      "<a x=1></a>",
      "<a></a><b></b>",
      "<a><![CDATA[x</a>",
  };
  for (const char* text : bad) {
    auto doc = parseXML(text);
    ASSERT_FALSE(doc) << text;
    EXPECT_EQ(doc.error().message().rfind("malformed XML at byte ", 0), 0u) << doc.error().message();
  }
}

TEST(XMLReader, StopsAtDeepNesting) {
  std::string deep;
  for (int i = 0; i < 40; ++i) deep += "<a>";
  for (int i = 0; i < 40; ++i) deep += "</a>";
  auto doc = parseXML(deep);
  ASSERT_FALSE(doc);
  EXPECT_NE(doc.error().message().find("nested too deeply"), std::string::npos);
  std::string shallow;
  for (int i = 0; i < 20; ++i) shallow += "<a>";
  for (int i = 0; i < 20; ++i) shallow += "</a>";
  EXPECT_TRUE(parseXML(shallow));
}

}  // namespace
}  // namespace zelvora::s3
