#include "pages/pdfsyntax.h"

#include <string>

#include <gtest/gtest.h>

using namespace zelvora::pages;

namespace {

// What one object parses to, written back in a short form.
std::string shape(const PdfObject& o) {
  switch (o.kind) {
    case PdfObject::Kind::Null: return "null";
    case PdfObject::Kind::Bool: return o.integer ? "true" : "false";
    case PdfObject::Kind::Integer: return std::to_string(o.integer);
    case PdfObject::Kind::Real: return "real:" + std::to_string(static_cast<int>(o.real * 100));
    case PdfObject::Kind::Name: return "/" + o.text;
    case PdfObject::Kind::String: return "(" + o.text + ")";
    case PdfObject::Kind::Ref: return std::to_string(o.integer) + "R" + std::to_string(o.generation);
    case PdfObject::Kind::Array: {
      std::string s = "[";
      for (const auto& i : o.items) s += shape(i) + " ";
      return s + "]";
    }
    case PdfObject::Kind::Dict: {
      std::string s = "<<";
      for (std::size_t i = 0; i < o.keys.size(); ++i) s += "/" + o.keys[i] + " " + shape(o.items[i]) + " ";
      return s + ">>";
    }
  }
  return "?";
}

TEST(pdfSyntaxTest, objects) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"12 0 R", "12R0"},
      {"[1 2 R 3 4 5 R 6]", "[1R2 3 4R5 6 ]"},
      {"<</Kids[3 0 R]/Count 1>>", "<</Kids [3R0 ] /Count 1 >>"},
      {"-3.25", "real:-325"},
      {"/A#20B", "/A B"},
      {"(a (nested) \\(escaped\\) \\101\\n)", "(a (nested) (escaped) A\n)"},
      {"<48 65 6C6C 6f7>", "(Hellop)"},
      {"% a comment\n true", "true"},
      {"null", "null"},
      {"-5 0 R", "-5"},  // no negative references
  };
  for (const auto& c : cases) {
    PdfParser p(c.in, true);
    PdfObject o;
    ASSERT_EQ(p.object(o), ParseStatus::Ok) << c.in;
    EXPECT_EQ(shape(o), c.want) << c.in;
  }
}

// Cut off before the bytes end, an object may go on: truncated; at the end
// of all the bytes it is bad; bad syntax is bad either way.
TEST(pdfSyntaxTest, truncatedAndBad) {
  struct Case {
    std::string in;
    ParseStatus partial, whole;
  } cases[] = {
      {"<< /Count 3", ParseStatus::Truncated, ParseStatus::Bad},
      {"[1 2", ParseStatus::Truncated, ParseStatus::Bad},
      {"(open", ParseStatus::Truncated, ParseStatus::Bad},
      {"12 0", ParseStatus::Truncated, ParseStatus::Ok},  // 12, or 12 0 R once more bytes come
      {"<< /A 1 >", ParseStatus::Truncated, ParseStatus::Bad},
      {"<< 1 2 >>", ParseStatus::Bad, ParseStatus::Bad},
      {"endobj ", ParseStatus::Bad, ParseStatus::Bad},
      {"<zz>", ParseStatus::Bad, ParseStatus::Bad},
      {std::string(66, '['), ParseStatus::Bad, ParseStatus::Bad},  // nested past the bound
  };
  for (const auto& c : cases) {
    PdfObject o;
    EXPECT_EQ(PdfParser(c.in, false).object(o), c.partial) << c.in;
    EXPECT_EQ(PdfParser(c.in, true).object(o), c.whole) << c.in;
  }
}

TEST(pdfSyntaxTest, headersAndStreams) {
  PdfParser p("7 0 obj\n<< /Length 3 >>\r\nstream\r\nabc\r\nendstream", true);
  std::uint32_t num = 0, gen = 9;
  ASSERT_EQ(p.objectHeader(num, gen), ParseStatus::Ok);
  EXPECT_EQ(num, 7u);
  EXPECT_EQ(gen, 0u);
  PdfObject o;
  ASSERT_EQ(p.object(o), ParseStatus::Ok);
  ASSERT_TRUE(p.streamKeyword());
  EXPECT_EQ(p.pos(), 33u);  // just after "stream\r\n"

  EXPECT_EQ(PdfParser("7 0 ob", false).objectHeader(num, gen), ParseStatus::Truncated);
  EXPECT_EQ(PdfParser("7 0 xyz", true).objectHeader(num, gen), ParseStatus::Bad);
  EXPECT_EQ(PdfParser("7 0 objx", true).objectHeader(num, gen), ParseStatus::Bad);
}

}  // namespace
