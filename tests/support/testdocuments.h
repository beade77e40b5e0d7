// Test data for page counting: PDFs written object by object (a classic
// cross-reference table or a cross-reference stream with object streams,
// incremental updates), page trees of any shape, TIFFs of n frames, small
// images and Office documents (zip archives, stored or deflated members).
#pragma once

#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace testdocs {

// ---- PDF ----

struct PdfObj {
  int num = 0;
  std::string body;         // "<< ... >>", or a dictionary followed by "stream ... endstream"
  bool compressed = false;  // in an object stream (cross-reference streams only)
};

enum class Xref { Table, Stream };

inline std::string deflateZlib(const std::string& in) {
  uLongf n = compressBound(static_cast<uLong>(in.size()));
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(in.data()),
            static_cast<uLong>(in.size()), 9);
  out.resize(n);
  return out;
}

// A stream's data as written: encrypted for the object whose number is
// given, or kept as it is.
using StreamSeal = std::function<std::string(int number, const std::string& data)>;

inline std::string streamObject(const std::string& dictEntries, const std::string& data, bool flate,
                                const StreamSeal& seal = {}, int number = 0) {
  std::string bytes = flate ? deflateZlib(data) : data;
  if (seal) bytes = seal(number, bytes);
  return "<< " + dictEntries + (flate ? " /Filter /FlateDecode" : "") + " /Length " + std::to_string(bytes.size()) +
         " >>\nstream\n" + bytes + "\nendstream";
}

// Where the last cross-reference section of a PDF starts.
inline long startxrefOf(const std::string& pdf) {
  auto at = pdf.rfind("startxref");
  return std::stol(pdf.substr(at + 9));
}

// Writes objs after prefix (an earlier PDF for an incremental update, or
// nothing for a new file), then a cross-reference section of the given
// form for them (with /Prev to the prefix's section), its trailer holding
// /Root root and extra.
inline std::string writePdf(const std::vector<PdfObj>& objs, int root, Xref form, const std::string& prefix = "",
                            const std::string& extra = "", const StreamSeal& seal = {}) {
  std::string out = prefix.empty() ? std::string("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n") : prefix;
  long prev = prefix.empty() ? -1 : startxrefOf(prefix);
  if (!prefix.empty() && out.back() != '\n') out += '\n';
  int maxNum = 0;
  for (const auto& o : objs) maxNum = std::max(maxNum, o.num);
  // entries: type, field 2, field 3 (as in a cross-reference stream)
  std::map<int, std::tuple<int, long, int>> entries;
  std::vector<const PdfObj*> packed;
  for (const auto& o : objs) {
    if (o.compressed && form == Xref::Stream) {
      packed.push_back(&o);
      continue;
    }
    entries[o.num] = {1, static_cast<long>(out.size()), 0};
    out += std::to_string(o.num) + " 0 obj\n" + o.body + "\nendobj\n";
  }
  int size = maxNum + 1;
  if (!packed.empty()) {
    int stm = size++;
    std::string header, body;
    for (std::size_t i = 0; i < packed.size(); ++i) {
      header += std::to_string(packed[i]->num) + " " + std::to_string(body.size()) + " ";
      body += packed[i]->body + "\n";
      entries[packed[i]->num] = {2, stm, static_cast<int>(i)};
    }
    entries[stm] = {1, static_cast<long>(out.size()), 0};
    out += std::to_string(stm) + " 0 obj\n" +
           streamObject("/Type /ObjStm /N " + std::to_string(packed.size()) + " /First " + std::to_string(header.size()),
                        header + body, true, seal, stm) +
           "\nendobj\n";
  }
  std::string prevEntry = prev >= 0 ? " /Prev " + std::to_string(prev) : "";
  if (form == Xref::Table) {
    long at = static_cast<long>(out.size());
    out += "xref\n";
    if (prefix.empty()) {
      out += "0 " + std::to_string(size) + "\n0000000000 65535 f \n";
      for (int n = 1; n < size; ++n) {
        char line[32];
        auto it = entries.find(n);
        if (it == entries.end()) std::snprintf(line, sizeof line, "%010d 65535 f \n", 0);
        else std::snprintf(line, sizeof line, "%010ld 00000 n \n", std::get<1>(it->second));
        out += line;
      }
    } else {
      for (auto& [n, e] : entries) {
        char line[32];
        std::snprintf(line, sizeof line, "%010ld 00000 n \n", std::get<1>(e));
        out += std::to_string(n) + " 1\n" + line;
      }
    }
    out += "trailer\n<< /Size " + std::to_string(size) + " /Root " + std::to_string(root) + " 0 R" + prevEntry + " " +
           extra + " >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
    return out;
  }
  // A cross-reference stream: rows of 1 + 4 + 2 bytes under the PNG Up
  // predictor, listing this section's objects in runs (/Index).
  int xrefNum = size++;
  long at = static_cast<long>(out.size());
  entries[xrefNum] = {1, at, 0};
  std::string rows, index;
  std::string prevRow(7, '\0');
  int runStart = -1, runLen = 0;
  auto flush = [&] {
    if (runLen) index += std::to_string(runStart) + " " + std::to_string(runLen) + " ";
  };
  for (auto& [n, e] : entries) {
    if (n != runStart + runLen) {
      flush();
      runStart = n;
      runLen = 0;
    }
    ++runLen;
    auto [type, f2, f3] = e;
    std::string row(7, '\0');
    row[0] = static_cast<char>(type);
    for (int i = 0; i < 4; ++i) row[1 + i] = static_cast<char>((f2 >> (8 * (3 - i))) & 0xFF);
    row[5] = static_cast<char>((f3 >> 8) & 0xFF);
    row[6] = static_cast<char>(f3 & 0xFF);
    rows += '\x02';
    for (int i = 0; i < 7; ++i) rows += static_cast<char>(static_cast<unsigned char>(row[i]) - static_cast<unsigned char>(prevRow[i]));
    prevRow = row;
  }
  flush();
  out += std::to_string(xrefNum) + " 0 obj\n" +
         streamObject("/Type /XRef /Size " + std::to_string(size) + " /W [1 4 2] /Index [" + index + "] /Root " +
                          std::to_string(root) + " 0 R" + prevEntry + " " + extra +
                          " /DecodeParms << /Predictor 12 /Columns 7 >>",
                      rows, true) +
         "\nendobj\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
  return out;
}

// A catalog (object 1) over a balanced page tree of pages pages, at most
// fanout kids a node, its root object 2. Pages are blank letter pages.
inline std::vector<PdfObj> pageTree(int pages, int fanout = 1000, bool compressed = false) {
  std::vector<PdfObj> objs;
  objs.push_back({1, "<< /Type /Catalog /Pages 2 0 R >>", compressed});
  int next = 3;
  // Builds the node numbered num holding leaves [first, first+count).
  auto build = [&](auto& self, int num, int parent, int count) -> void {
    std::string kids;
    int per = 1;
    while (per * fanout < count) per *= fanout;
    if (count <= fanout) {
      for (int i = 0; i < count; ++i) {
        int leaf = next++;
        objs.push_back({leaf, "<< /Type /Page /Parent " + std::to_string(num) + " 0 R /MediaBox [0 0 612 792] >>",
                        compressed});
        kids += std::to_string(leaf) + " 0 R ";
      }
    } else {
      for (int done = 0; done < count; done += per) {
        int kid = next++;
        self(self, kid, num, std::min(per, count - done));
        kids += std::to_string(kid) + " 0 R ";
      }
    }
    std::string parentEntry = parent ? " /Parent " + std::to_string(parent) + " 0 R" : "";
    objs.push_back({num, "<< /Type /Pages" + parentEntry + " /Kids [" + kids + "] /Count " + std::to_string(count) + " >>",
                    compressed});
  };
  build(build, 2, 0, pages);
  return objs;
}

inline std::string pdfOfPages(int pages, Xref form = Xref::Table, int fanout = 1000) {
  return writePdf(pageTree(pages, fanout, form == Xref::Stream), 1, form);
}

// ---- Encrypted PDFs: the standard security handler ----

inline std::string hashWith(const EVP_MD* md, const std::string& in) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(in.data(), in.size(), out, &n, md, nullptr);
  return std::string(reinterpret_cast<char*>(out), n);
}

inline std::string rc4(const std::string& key, const std::string& in) {
  unsigned char st[256];
  for (int i = 0; i < 256; ++i) st[i] = static_cast<unsigned char>(i);
  for (int i = 0, j = 0; i < 256; ++i) {
    j = (j + st[i] + static_cast<unsigned char>(key[i % key.size()])) & 0xFF;
    std::swap(st[i], st[j]);
  }
  std::string out = in;
  for (std::size_t k = 0, i = 0, j = 0; k < in.size(); ++k) {
    i = (i + 1) & 0xFF;
    j = (j + st[i]) & 0xFF;
    std::swap(st[i], st[j]);
    out[k] = static_cast<char>(out[k] ^ st[(st[i] + st[j]) & 0xFF]);
  }
  return out;
}

inline std::string aes(const std::string& key, const std::string& iv, const std::string& in, bool cbcPad) {
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  const EVP_CIPHER* cipher = key.size() == 16 ? EVP_aes_128_cbc() : iv.empty() ? EVP_aes_256_ecb() : EVP_aes_256_cbc();
  EVP_EncryptInit_ex(c, cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                     iv.empty() ? nullptr : reinterpret_cast<const unsigned char*>(iv.data()));
  EVP_CIPHER_CTX_set_padding(c, cbcPad ? 1 : 0);
  std::string out(in.size() + 32, '\0');
  int n = 0, m = 0;
  EVP_EncryptUpdate(c, reinterpret_cast<unsigned char*>(out.data()), &n, reinterpret_cast<const unsigned char*>(in.data()),
                    static_cast<int>(in.size()));
  EVP_EncryptFinal_ex(c, reinterpret_cast<unsigned char*>(out.data()) + n, &m);
  EVP_CIPHER_CTX_free(c);
  out.resize(static_cast<std::size_t>(n + m));
  return out;
}

inline std::string hexOf(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out = "<";
  for (unsigned char c : s) out += {d[c >> 4], d[c & 15]};
  return out + ">";
}

struct Security {
  std::string trailer;  // /Encrypt and /ID for the trailer
  StreamSeal seal;      // encrypts a stream's data
};

inline const std::string kPasswordPad("\x28\xBF\x4E\x5E\x4E\x75\x8A\x41\x64\x00\x4E\x56\xFF\xFA\x01\x08"
                                      "\x2E\x2E\x00\xB6\xD0\x68\x3E\x80\x2F\x0C\xA9\xFE\x64\x53\x69\x7A",
                                      32);

// RC4 with a 128-bit key (revision 3): the owner password "owner", the
// user password userPassword (empty: the document opens without one).
inline Security rc4Security(const std::string& userPassword = "") {
  const std::string id = "0123456789abcdef";
  const int p = -3904;
  auto pad = [](const std::string& pw) { return (pw + kPasswordPad).substr(0, 32); };
  auto xorKey = [](std::string k, int i) {
    for (auto& c : k) c = static_cast<char>(c ^ i);
    return k;
  };
  std::string ok = hashWith(EVP_md5(), pad("owner"));
  for (int i = 0; i < 50; ++i) ok = hashWith(EVP_md5(), ok);
  ok.resize(16);
  std::string o = rc4(ok, pad(userPassword));
  for (int i = 1; i <= 19; ++i) o = rc4(xorKey(ok, i), o);
  std::string in = pad(userPassword) + o;
  for (int i = 0; i < 4; ++i) in += static_cast<char>((static_cast<unsigned>(p) >> (8 * i)) & 0xFF);
  std::string key = hashWith(EVP_md5(), in + id);
  for (int i = 0; i < 50; ++i) key = hashWith(EVP_md5(), key.substr(0, 16));
  key.resize(16);
  std::string u = rc4(key, hashWith(EVP_md5(), kPasswordPad + id));
  for (int i = 1; i <= 19; ++i) u = rc4(xorKey(key, i), u);
  u += std::string(16, '\0');
  Security s;
  s.trailer = "/Encrypt << /Filter /Standard /V 2 /R 3 /Length 128 /P " + std::to_string(p) + " /O " + hexOf(o) +
              " /U " + hexOf(u) + " >> /ID [" + hexOf(id) + " " + hexOf(id) + "]";
  s.seal = [key](int num, const std::string& data) {
    std::string k = key;
    k += {static_cast<char>(num & 0xFF), static_cast<char>((num >> 8) & 0xFF), static_cast<char>((num >> 16) & 0xFF), 0, 0};
    return rc4(hashWith(EVP_md5(), k).substr(0, 16), data);
  };
  return s;
}

// The hash of revision 6 of a password with a salt (and the user key,
// for the owner's).
inline std::string hashR6(const std::string& pw, const std::string& salt, const std::string& udata) {
  std::string k = hashWith(EVP_sha256(), pw + salt + udata);
  for (int round = 0;; ++round) {
    std::string k1;
    for (int i = 0; i < 64; ++i) k1 += pw + k + udata;
    std::string e = aes(k.substr(0, 16), k.substr(16, 16), k1, false);
    int sum = 0;
    for (int i = 0; i < 16; ++i) sum += static_cast<unsigned char>(e[i]);
    k = hashWith(sum % 3 == 0 ? EVP_sha256() : sum % 3 == 1 ? EVP_sha384() : EVP_sha512(), e);
    if (round >= 63 && static_cast<unsigned char>(e.back()) <= round + 1 - 32) break;
  }
  return k.substr(0, 32);
}

// AES-256 (revision 6): the owner password "owner", the user password
// userPassword.
inline Security aes256Security(const std::string& userPassword = "") {
  const std::string fileKey = "0123456789abcdefFEDCBA9876543210";
  const std::string zeroIv(16, '\0');
  const int p = -3904;
  std::string u = hashR6(userPassword, "uvsaltuv", "") + "uvsaltuv" + "uksaltuk";
  std::string ue = aes(hashR6(userPassword, "uksaltuk", ""), zeroIv, fileKey, false);
  std::string o = hashR6("owner", "ovsaltov", u) + "ovsaltov" + "oksaltok";
  std::string oe = aes(hashR6("owner", "oksaltok", u), zeroIv, fileKey, false);
  std::string perms;
  for (int i = 0; i < 4; ++i) perms += static_cast<char>((static_cast<unsigned>(p) >> (8 * i)) & 0xFF);
  perms += std::string("\xFF\xFF\xFF\xFF", 4) + "Tadb" + "0000";
  Security s;
  s.trailer = "/Encrypt << /Filter /Standard /V 5 /R 6 /Length 256 /P " + std::to_string(p) + " /O " + hexOf(o) +
              " /U " + hexOf(u) + " /OE " + hexOf(oe) + " /UE " + hexOf(ue) + " /Perms " +
              hexOf(aes(fileKey, "", perms, false)) +
              " /CF << /StdCF << /CFM /AESV3 /AuthEvent /DocOpen /Length 32 >> >> /StmF /StdCF /StrF /StdCF >>"
              " /ID [<00112233445566778899aabbccddeeff> <00112233445566778899aabbccddeeff>]";
  s.seal = [fileKey](int, const std::string& data) {
    std::string iv = "IVIVIVIVIVIVIVIV";
    return iv + aes(fileKey, iv, data, true);
  };
  return s;
}

// ---- TIFF ----

inline void putLE(std::string& s, std::uint64_t v, int n, bool big) {
  for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * (big ? n - 1 - i : i))) & 0xFF);
}

// A TIFF of frames directories (one entry each), big-endian when big;
// loopTo >= 0 points the last directory back at that one.
inline std::string tiffOf(int frames, bool big, bool bigTiff = false, int loopTo = -1) {
  std::string t = big ? "MM" : "II";
  int off = bigTiff ? 8 : 4, cnt = bigTiff ? 8 : 2, entry = bigTiff ? 20 : 12;
  std::uint64_t header = bigTiff ? 16 : 8;
  std::uint64_t dirSize = cnt + entry + off;
  putLE(t, bigTiff ? 43 : 42, 2, big);
  if (bigTiff) {
    putLE(t, 8, 2, big);
    putLE(t, 0, 2, big);
  }
  putLE(t, header, off, big);
  for (int f = 0; f < frames; ++f) {
    putLE(t, 1, cnt, big);
    putLE(t, 256, 2, big);  // ImageWidth, SHORT, 1, 1
    putLE(t, 3, 2, big);
    putLE(t, 1, bigTiff ? 8 : 4, big);
    putLE(t, 1, bigTiff ? 8 : 4, big);
    std::uint64_t next = f + 1 < frames ? header + dirSize * (f + 1) : 0;
    if (f + 1 == frames && loopTo >= 0) next = header + dirSize * loopTo;
    putLE(t, next, off, big);
  }
  return t;
}

// ---- Images ----

inline std::string pngBytes() {
  return std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0\x90wS\xde\0\0\0\0IEND\xae\x42\x60\x82",
                     45);
}

// ---- Zip archives (Office documents) ----

inline std::string deflateRaw(const std::string& in) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(in.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct ZipMember {
  std::string name, content;
  bool deflated = true;
};

inline std::string zipOf(const std::vector<ZipMember>& members) {
  std::string zip, central;
  auto p16 = [](std::string& s, unsigned v) { putLE(s, v, 2, false); };
  auto p32 = [](std::string& s, unsigned long v) { putLE(s, v, 4, false); };
  for (const auto& m : members) {
    std::string data = m.deflated ? deflateRaw(m.content) : m.content;
    unsigned long crc = crc32(0, reinterpret_cast<const Bytef*>(m.content.data()), static_cast<uInt>(m.content.size()));
    unsigned long offset = zip.size();
    unsigned method = m.deflated ? 8 : 0;
    zip += "PK\x03\x04";
    p16(zip, 20), p16(zip, 0), p16(zip, method), p16(zip, 0), p16(zip, 0);
    p32(zip, crc), p32(zip, data.size()), p32(zip, m.content.size());
    p16(zip, static_cast<unsigned>(m.name.size())), p16(zip, 0);
    zip += m.name + data;
    central += "PK\x01\x02";
    p16(central, 20), p16(central, 20), p16(central, 0), p16(central, method), p16(central, 0), p16(central, 0);
    p32(central, crc), p32(central, data.size()), p32(central, m.content.size());
    p16(central, static_cast<unsigned>(m.name.size())), p16(central, 0), p16(central, 0);
    p16(central, 0), p16(central, 0), p32(central, 0), p32(central, offset);
    central += m.name;
  }
  unsigned long cdOffset = zip.size();
  zip += central;
  zip += "PK\x05\x06";
  p16(zip, 0), p16(zip, 0);
  p16(zip, static_cast<unsigned>(members.size())), p16(zip, static_cast<unsigned>(members.size()));
  p32(zip, central.size()), p32(zip, cdOffset);
  p16(zip, 0);
  return zip;
}

// docProps/app.xml holding the given elements ("<Pages>3</Pages>").
inline std::string appXml(const std::string& inner) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
         "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
         "<Application>Writer</Application>" +
         inner + "</Properties>";
}

// An Office document: kind "docx", "pptx" or "xlsx"; app the app.xml
// content, or none when empty.
inline std::string officeOf(const std::string& kind, const std::string& app, const std::string& mainPart = "<x/>") {
  std::string main = kind == "docx" ? "word/document.xml" : kind == "pptx" ? "ppt/presentation.xml" : "xl/workbook.xml";
  std::vector<ZipMember> m = {{"[Content_Types].xml", "<Types/>", true}, {"_rels/.rels", "<Relationships/>", false},
                              {main, mainPart, true}};
  if (!app.empty()) m.push_back({"docProps/app.xml", app, true});
  return zipOf(m);
}

}  // namespace testdocs
