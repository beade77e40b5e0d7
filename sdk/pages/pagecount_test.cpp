#include "pages/pagecount.h"

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "releasedfifo.h"
#include "tempfiles.h"
#include "testdocuments.h"

using namespace zelvora;
using namespace zelvora::pages;
using namespace testdocs;

namespace {

PageCount countOf(const std::string& bytes, const std::string& name, const PageLimits& limits = {}) {
  MemorySource src(bytes);
  auto c = countPages(src, name, limits);
  EXPECT_TRUE(c.has_value()) << name;
  return c.value_or(PageCount{});
}

// An answer: pages, or the reason when pages is unset.
struct Expect {
  std::string type;
  std::optional<std::int64_t> pages;
  std::string reason;
};

void check(const std::string& label, const PageCount& got, const Expect& want) {
  EXPECT_EQ(got.type, want.type) << label;
  EXPECT_EQ(got.pages, want.pages) << label << " (reason: " << got.reason << ")";
  if (!want.pages) {
    EXPECT_EQ(got.reason, want.reason) << label;
  }
}

// A PDF whose page tree has pages 3, 4, 5 under root 2, then an update that
// adds two pages (6, 7) and writes a new root.
std::string updatedPdf(Xref first, Xref second) {
  std::vector<PdfObj> base = {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                              {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>"},
                              {3, "<< /Type /Page /Parent 2 0 R >>", true},
                              {4, "<< /Type /Page /Parent 2 0 R >>", true},
                              {5, "<< /Type /Page /Parent 2 0 R >>", true}};
  std::string pdf = writePdf(base, 1, first);
  std::vector<PdfObj> update = {{2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R 7 0 R] /Count 5 >>"},
                                {6, "<< /Type /Page /Parent 2 0 R >>"},
                                {7, "<< /Type /Page /Parent 2 0 R >>", true}};
  return writePdf(update, 1, second, pdf);
}

// A hybrid file: its table lists the objects held in an object stream as
// free, and its /XRefStm names the cross-reference stream that places them.
std::string hybridPdf() {
  std::string page = "<< /Type /Page /Parent 2 0 R >>";
  std::string pdf = writePdf({{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                              {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>", true},
                              {3, page, true},
                              {4, page, true}},
                             1, Xref::Stream);  // object stream 5, cross-reference stream 6
  auto entry = [&](int n) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", pdf.find("\n" + std::to_string(n) + " 0 obj\n") + 1);
    return std::string(line);
  };
  std::string table = "xref\n0 7\n0000000000 65535 f \n" + entry(1) + "0000000000 65535 f \n" +
                      "0000000000 65535 f \n0000000000 65535 f \n" + entry(5) + entry(6);
  std::string body = pdf.substr(0, pdf.rfind("startxref"));
  return body + table + "trailer\n<< /Size 7 /Root 1 0 R /XRefStm " + std::to_string(std::stoul(entry(6))) +
         " >>\nstartxref\n" + std::to_string(body.size()) + "\n%%EOF\n";
}

TEST(pageCountTest, pdfCrossReferenceForms) {
  std::string classic50 = pdfOfPages(50, Xref::Table, 4);  // a tree four levels deep
  struct Case {
    std::string label, bytes;
    Expect want;
  } cases[] = {
      {"one page, table", pdfOfPages(1), {"pdf", 1, ""}},
      {"fifty pages in a deep tree, table", classic50, {"pdf", 50, ""}},
      {"twelve pages in object streams", pdfOfPages(12, Xref::Stream, 5), {"pdf", 12, ""}},
      {"update by table over a table", updatedPdf(Xref::Table, Xref::Table), {"pdf", 5, ""}},
      {"update by stream over a stream", updatedPdf(Xref::Stream, Xref::Stream), {"pdf", 5, ""}},
      {"update by stream over a table", updatedPdf(Xref::Table, Xref::Stream), {"pdf", 5, ""}},
      {"count written as a real",
       writePdf({{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2.0 >>"},
                 {3, "<< /Type /Page >>"}, {4, "<< /Type /Page >>"}},
                1, Xref::Table),
       {"pdf", 2, ""}},
      {"root that is a page",
       writePdf({{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Page /MediaBox [0 0 10 10] >>"}}, 1, Xref::Table),
       {"pdf", 1, ""}},
      {"no /Count: the leaves",
       writePdf({{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] >>"},
                 {3, "<< /Type /Page >>"}, {4, "<< /Type /Page >>"}, {5, "<< /Type /Page >>"}},
                1, Xref::Table),
       {"pdf", 3, ""}},
      {"a stated count beyond the objects is cut to them",
       writePdf({{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [3 0 R] /Count 2000000000 >>"},
                 {3, "<< /Type /Page >>"}},
                1, Xref::Table),
       {"pdf", 4, ""}},
  };
  for (const auto& c : cases) check(c.label, countOf(c.bytes, "doc.pdf"), c.want);

  // Read through its cross-reference alone (no scan to fall back on).
  PageLimits noScan;
  noScan.maxScanBytes = 0;
  check("hybrid: a table and its /XRefStm", countOf(hybridPdf(), "doc.pdf", noScan), {"pdf", 2, ""});
}

PageCount countSealed(int pages, Xref form, const Security& security) {
  return countOf(writePdf(pageTree(pages, 1000, form == Xref::Stream), 1, form, "", security.trailer, security.seal),
                 "doc.pdf");
}

// A document whose user password is empty opens without one (its owner
// password only restricts what may be done with it): counted, its object
// streams decrypted. Any other user password leaves it unknown.
TEST(pageCountTest, encryptedPdfs) {
  struct Case {
    std::string label;
    PageCount got;
    Expect want;
  } cases[] = {
      {"RC4, empty user password, table", countSealed(3, Xref::Table, rc4Security()), {"pdf", 3, ""}},
      {"RC4, empty user password, object streams", countSealed(6, Xref::Stream, rc4Security()), {"pdf", 6, ""}},
      {"AES-256, empty user password, object streams", countSealed(4, Xref::Stream, aes256Security()), {"pdf", 4, ""}},
      {"RC4 with a user password", countSealed(3, Xref::Table, rc4Security("secret")),
       {"pdf", std::nullopt, "encrypted"}},
      {"AES-256 with a user password", countSealed(4, Xref::Stream, aes256Security("secret")),
       {"pdf", std::nullopt, "encrypted"}},
      {"a handler other than the standard one",
       countOf(writePdf(pageTree(2), 1, Xref::Table, "", "/Encrypt << /Filter /Adobe.PubSec /V 4 /R 4 >>"), "doc.pdf"),
       {"pdf", std::nullopt, "encrypted"}},
  };
  for (const auto& c : cases) check(c.label, c.got, c.want);
}

TEST(pageCountTest, brokenPdfs) {
  std::string good = pdfOfPages(6);
  std::string wrongStart = good;
  wrongStart.replace(wrongStart.rfind("startxref") + 10, 3, "999");
  std::string noXref = good.substr(0, good.find("xref\n0 "));
  std::string streams = pdfOfPages(7, Xref::Stream);
  std::string streamsNoXref = streams.substr(0, streams.rfind(" 0 obj\n<< /Type /XRef") - 2);
  auto misplaced = [](std::string pdf) {
    std::size_t at = pdf.rfind("startxref\n") + 10;
    pdf.replace(at, pdf.find('\n', at) - at, "12");
    return pdf;
  };
  std::string streamsWrongStart = misplaced(streams);
  std::string updatedWrongStart = misplaced(updatedPdf(Xref::Stream, Xref::Table));
  struct Case {
    std::string label, bytes;
    Expect want;
  } cases[] = {
      {"startxref pointing elsewhere: found by scanning", wrongStart, {"pdf", 6, ""}},
      {"cross-reference stream at a wrong offset: found by scanning", streamsWrongStart, {"pdf", 7, ""}},
      {"object streams and a table at a wrong offset", updatedWrongStart, {"pdf", 5, ""}},
      // Without a trailer there is no telling which catalog is the
      // document's: readers refuse such a file, and so does the count.
      {"cut before its cross-reference", noXref, {"pdf", std::nullopt, "broken PDF"}},
      {"object streams without their cross-reference stream", streamsNoXref, {"pdf", std::nullopt, "broken PDF"}},
      {"cut in the middle", good.substr(0, good.size() / 3), {"pdf", std::nullopt, "broken PDF"}},
      {"a header and nothing", "%PDF-1.4\n%%EOF\n", {"pdf", std::nullopt, "broken PDF"}},
      {"empty, named .pdf", "", {"pdf", std::nullopt, "broken PDF"}},
      {"no pages",
       writePdf({{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [] /Count 0 >>"}}, 1, Xref::Table),
       {"pdf", std::nullopt, "broken PDF"}},
      {"arrays nested without end", "%PDF-1.4\n1 0 obj\n" + std::string(100000, '[') + "\nendobj\ntrailer << /Root 1 0 R >>\n",
       {"pdf", std::nullopt, "broken PDF"}},
  };
  for (const auto& c : cases) check(c.label, countOf(c.bytes, "doc.pdf"), c.want);
}

// Page trees that a careless walk would follow for ever.
TEST(pageCountTest, hostilePageTrees) {
  auto tree = [](std::vector<PdfObj> nodes) {
    nodes.insert(nodes.begin(), {1, "<< /Type /Catalog /Pages 2 0 R >>"});
    return writePdf(nodes, 1, Xref::Table);
  };
  // 60 levels of one kid each down to one page, and 70.
  auto chain = [&](int levels) {
    std::vector<PdfObj> nodes;
    for (int i = 0; i < levels; ++i)
      nodes.push_back({2 + i, "<< /Type /Pages /Kids [" + std::to_string(3 + i) + " 0 R] /Count 1 >>"});
    nodes.push_back({2 + levels, "<< /Type /Page >>"});
    return tree(nodes);
  };
  // Each level lists the next one twice: 2^40 leaves from 42 objects.
  std::vector<PdfObj> doubling;
  for (int i = 0; i < 40; ++i) {
    std::string k = std::to_string(3 + i) + " 0 R ";
    doubling.push_back({2 + i, "<< /Type /Pages /Kids [" + k + k + "] /Count 3 >>"});
  }
  doubling.push_back({42, "<< /Type /Page >>"});
  struct Case {
    std::string label, bytes;
    Expect want;
  } cases[] = {
      {"root lists itself", tree({{2, "<< /Type /Pages /Kids [2 0 R 3 0 R] /Count 2 >>"}, {3, "<< /Type /Page >>"}}),
       {"pdf", std::nullopt, "page tree loops"}},
      {"a node lists its grandparent",
       tree({{2, "<< /Type /Pages /Kids [3 0 R] /Count 2 >>"}, {3, "<< /Type /Pages /Kids [4 0 R 5 0 R] /Count 2 >>"},
             {4, "<< /Type /Page >>"}, {5, "<< /Type /Pages /Kids [2 0 R] /Count 1 >>"}}),
       {"pdf", std::nullopt, "page tree loops"}},
      {"a branch repeated at every level", tree(doubling), {"pdf", std::nullopt, "page tree loops"}},
      {"60 levels deep", chain(60), {"pdf", 1, ""}},
      {"70 levels deep", chain(70), {"pdf", std::nullopt, "page tree too deep"}},
      {"a page listed twice counts twice",
       tree({{2, "<< /Type /Pages /Kids [3 0 R 3 0 R] >>"}, {3, "<< /Type /Page >>"}}), {"pdf", 2, ""}},
      {"kids that are not pages are not counted",
       tree({{2, "<< /Type /Pages /Kids [3 0 R 9 0 R 4 0 R] >>"}, {3, "<< /Type /Page >>"}, {4, "(a string)"}}),
       {"pdf", 1, ""}},
  };
  for (const auto& c : cases) check(c.label, countOf(c.bytes, "doc.pdf"), c.want);
}

// A /Prev chain that loops; a stream that inflates past its cap.
TEST(pageCountTest, hostileStructure) {
  std::string pdf = pdfOfPages(3);
  long at = startxrefOf(pdf);
  std::string selfPrev = pdf;
  selfPrev.insert(selfPrev.find("trailer\n<<") + 10, " /Prev " + std::to_string(at));
  check("a /Prev chain that loops", countOf(selfPrev, "doc.pdf"), {"pdf", 3, ""});

  // An object stream that inflates to 16 MiB under a 1 MiB cap: read up to
  // the cap, which holds the objects the count needs.
  std::vector<PdfObj> objs = pageTree(1, 1000, true);
  objs.push_back({9, std::string(16u << 20, ' ') + "null", true});
  PageLimits small;
  small.maxInflated = 1u << 20;
  PageCount c = countOf(writePdf(objs, 1, Xref::Stream), "doc.pdf", small);
  EXPECT_EQ(c.pages, std::optional<std::int64_t>(1));
  EXPECT_LT(c.bytesRead, 1u << 20);
}

TEST(pageCountTest, tiffFrames) {
  std::string truncated = tiffOf(3, false);
  truncated.resize(truncated.size() - 6);
  struct Case {
    std::string label, bytes;
    Expect want;
  } cases[] = {
      {"three frames, little-endian", tiffOf(3, false), {"tiff", 3, ""}},
      {"three frames, big-endian", tiffOf(3, true), {"tiff", 3, ""}},
      {"BigTIFF, five frames", tiffOf(5, false, true), {"tiff", 5, ""}},
      {"BigTIFF, big-endian", tiffOf(2, true, true), {"tiff", 2, ""}},
      {"directories that loop", tiffOf(4, false, false, 1), {"tiff", std::nullopt, "broken TIFF"}},
      {"a directory pointing at itself", tiffOf(1, true, false, 0), {"tiff", std::nullopt, "broken TIFF"}},
      {"cut inside its last directory", truncated, {"tiff", std::nullopt, "broken TIFF"}},
      {"only a header", std::string("II*\0\0\0\0\0", 8), {"tiff", std::nullopt, "broken TIFF"}},
  };
  for (const auto& c : cases) check(c.label, countOf(c.bytes, "scan.tif"), c.want);
}

TEST(pageCountTest, imagesTextAndTypes) {
  std::string bmp = "BM" + std::string(12, '\0') + std::string("\x28\0\0\0", 4) + std::string(40, '\0');
  struct Case {
    std::string label, name, bytes;
    Expect want;
  } cases[] = {
      {"png", "a.png", pngBytes(), {"png", 1, ""}},
      {"jpeg", "a.jpg", "\xFF\xD8\xFF\xE0 JFIF", {"jpeg", 1, ""}},
      {"gif", "a.gif", "GIF89a....", {"gif", 1, ""}},
      {"webp", "a.webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), {"webp", 1, ""}},
      {"bmp", "a.bmp", bmp, {"bmp", 1, ""}},
      {"a PNG named .pdf is a PNG", "a.pdf", pngBytes(), {"png", 1, ""}},
      {"a PDF named .txt is a PDF", "a.txt", pdfOfPages(4), {"pdf", 4, ""}},
      {"a PDF without a name", "", pdfOfPages(2), {"pdf", 2, ""}},
      {"a PDF after junk (its offsets off by the junk)", "a", "junk\n" + pdfOfPages(2), {"pdf", 2, ""}},
      {"text: one page more than form feeds", "notes.txt", "one\fone\ftwo\f", {"text", 4, ""}},
      {"markdown", "README.md", "# Title\n\nbody", {"text", 1, ""}},
      {"empty text", "empty.txt", "", {"text", 1, ""}},
      {"text naming a PDF header", "notes.md", "The bytes %PDF-1.7 start a PDF.\f", {"text", 2, ""}},
      {"csv", "t.csv", "a,b\f\n1,2\n", {"csv", 1, ""}},
      {"html", "p.html", "<p>x</p>", {"html", 1, ""}},
      {"unknown bytes", "blob.bin", std::string("\x01\x02\x03", 3), {"", std::nullopt, "unknown type"}},
      {"a URL's extension", "s3://bucket/notes.txt?version=2", "a\fb", {"text", 2, ""}},
      {"no name, not sniffed", "", "plain words", {"", std::nullopt, "unknown type"}},
  };
  for (const auto& c : cases) check(c.label, countOf(c.bytes, c.name), c.want);
}

TEST(pageCountTest, officeDocuments) {
  std::string headings =
      "<HeadingPairs><vt:vector size=\"4\" baseType=\"variant\"><vt:variant><vt:lpstr>Worksheets</vt:lpstr></vt:variant>"
      "<vt:variant><vt:i4>3</vt:i4></vt:variant><vt:variant><vt:lpstr>Named Ranges</vt:lpstr></vt:variant>"
      "<vt:variant><vt:i4>7</vt:i4></vt:variant></vt:vector></HeadingPairs>";
  std::string cfb = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0');
  std::string bomb = zipOf({{"word/document.xml", "<w/>"},
                            {"docProps/app.xml", appXml(std::string(2u << 20, ' ') + "<Pages>2</Pages>")}});
  PageLimits small;
  small.maxInflated = 1u << 20;
  struct Case {
    std::string label, name, bytes;
    Expect want;
  } cases[] = {
      {"docx that states its pages", "a.docx", officeOf("docx", appXml("<Pages>4</Pages><Words>9</Words>")), {"docx", 4, ""}},
      {"docx with a namespace prefix", "a.docx", officeOf("docx", appXml("<ep:Pages>12</ep:Pages>")), {"docx", 12, ""}},
      {"docx without app.xml", "a.docx", officeOf("docx", ""),
       {"docx", std::nullopt, "no page count in its properties"}},
      {"docx whose app.xml has no pages", "a.docx", officeOf("docx", appXml("<Words>9</Words>")),
       {"docx", std::nullopt, "no page count in its properties"}},
      {"docx stating zero pages", "a.docx", officeOf("docx", appXml("<Pages>0</Pages>")),
       {"docx", std::nullopt, "no page count in its properties"}},
      {"pptx that states its slides", "deck.pptx", officeOf("pptx", appXml("<Slides>9</Slides><Notes>1</Notes>")),
       {"pptx", 9, ""}},
      {"xlsx: worksheets in the headings", "book.xlsx", officeOf("xlsx", appXml(headings)), {"xlsx", 3, ""}},
      {"xlsx without app.xml: sheets of the workbook", "book.xlsx",
       officeOf("xlsx", "", "<workbook><sheets><sheet name=\"a\" sheetId=\"1\"/><sheet name=\"b\" sheetId=\"2\"/></sheets></workbook>"),
       {"xlsx", 2, ""}},
      {"told by content, not by name", "upload.bin", officeOf("pptx", appXml("<Slides>2</Slides>")), {"pptx", 2, ""}},
      {"a zip that is no Office document", "a.docx", zipOf({{"readme.txt", "hi"}}), {"", std::nullopt, "unknown type"}},
      {"a password-protected docx", "secret.docx", cfb, {"docx", std::nullopt, "encrypted"}},
      {"an old .doc", "old.doc", cfb, {"", std::nullopt, "unknown type"}},
      {"properties that inflate past the cap", "a.docx", bomb, {"docx", std::nullopt, "broken archive"}},
      {"cut off", "a.docx", officeOf("docx", appXml("<Pages>4</Pages>")).substr(0, 100),
       {"", std::nullopt, "broken archive"}},
  };
  for (const auto& c : cases) check(c.label, countOf(c.bytes, c.name, small), c.want);
}

// A source that counts its reads and can be told to fail.
class ProbeSource : public ByteSource {
 public:
  explicit ProbeSource(std::string bytes, std::uint64_t failFrom = UINT64_MAX) : bytes_(std::move(bytes)), failFrom_(failFrom) {}
  std::uint64_t size() const override { return bytes_.size(); }
  Result<std::string> readAt(std::uint64_t offset, std::size_t length) override {
    ++reads;
    if (offset + length > failFrom_) return fail("GET bucket/doc.pdf: connection reset");
    return MemorySource(bytes_).readAt(offset, length);
  }
  std::size_t blockSize() const override { return 1u << 16; }
  int reads = 0;

 private:
  std::string bytes_;
  std::uint64_t failFrom_;
};

TEST(pageCountTest, rangedSourceReadsOnlyWhatTheCountNeeds) {
  // Eight pages, then 8 MB of image data the count never needs.
  std::vector<PdfObj> objs = pageTree(8);
  objs.push_back({100, streamObject("/Subtype /Image", std::string(8u << 20, 'x'), false)});
  std::string pdf = writePdf(objs, 1, Xref::Table);
  ProbeSource src(pdf);
  auto c = countPages(src, "s3://bucket/doc.pdf");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->pages, std::optional<std::int64_t>(8));
  EXPECT_LE(c->bytesRead, 3u << 16);
  EXPECT_LE(src.reads, 3);

  // A read that fails is an error, not a count.
  ProbeSource failing(pdf, pdf.size() - 100);
  auto e = countPages(failing, "s3://bucket/doc.pdf");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "GET bucket/doc.pdf: connection reset");
}

TEST(pageCountTest, readBudget) {
  PageLimits tight;
  tight.maxBytesRead = 1000;
  PageCount c = countOf(pdfOfPages(300), "doc.pdf", tight);
  EXPECT_FALSE(c.known());
  EXPECT_EQ(c.reason, "read limit reached");
  EXPECT_LE(c.bytesRead, 1000u);
}

// 2 GB sparse files: a PDF whose objects are at both ends of the hole is
// counted from a few blocks; a PDF header over nothing ends unknown after
// the bounded scan; both without reading the file whole.
TEST(pageCountTest, hugeSparseFiles) {
  tempDir d;
  constexpr off_t kSize = off_t(2) << 30;
  auto sparse = [&](const std::string& name, const std::string& head, const std::string& tail) {
    std::string path = d.file(name, head);
    int fd = ::open(path.c_str(), O_WRONLY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, kSize - static_cast<off_t>(tail.size())), 0);
    EXPECT_EQ(::pwrite(fd, tail.data(), tail.size(), kSize - static_cast<off_t>(tail.size())),
              static_cast<ssize_t>(tail.size()));
    ::close(fd);
    return path;
  };
  // The objects at the start, the cross-reference (whose offsets point
  // back at them) at the end.
  std::string small = pdfOfPages(3);
  std::size_t xrefAt = small.find("xref\n0 ");
  std::string section = small.substr(xrefAt, small.rfind("startxref\n") + 10 - xrefAt);
  std::string end = "\n%%EOF\n";
  // The offset's digits are part of the tail whose start they name.
  std::string tail = section + std::to_string(kSize - section.size() - 10 - end.size()) + end;
  EXPECT_EQ(tail.size(), section.size() + 10 + end.size());
  std::string pdfPath = sparse("big.pdf", small.substr(0, xrefAt), tail);
  auto c = countFilePages(pdfPath);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->pages, std::optional<std::int64_t>(3));
  EXPECT_LE(c->bytesRead, 64u << 10);

  auto empty = countFilePages(sparse("empty.pdf", "%PDF-1.7\n", "%%EOF\n"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->reason, "broken PDF");
  EXPECT_LE(empty->bytesRead, PageLimits{}.maxBytesRead);

  auto zeros = countFilePages(sparse("zeros.pdf", "", ""));
  ASSERT_TRUE(zeros);
  EXPECT_EQ(zeros->reason, "broken PDF");
}

TEST(pageCountTest, filesThatCannotBeRead) {
  tempDir d;
  auto missing = countFilePages((d.path / "missing.pdf").string());
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(), ::testing::EndsWith("missing.pdf: no such file or directory"));
  auto dir = countFilePages(d.path.string());
  ASSERT_FALSE(dir);
  EXPECT_THAT(dir.error().message(), ::testing::EndsWith(": not a regular file"));
  releasedFifo fifo((d.path / "pipe.pdf").string());
  ASSERT_TRUE(fifo.made());
  auto pipe = countFilePages(fifo.path());
  ASSERT_FALSE(pipe);
  EXPECT_EQ(pipe.error().message(), fifo.path() + ": not a regular file");
}

}  // namespace
