#include "pages/pdfstream.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pages/inflate.h"

namespace zelvora::pages {

namespace {

std::int64_t intOr(const PdfObject* dict, std::string_view key, std::int64_t fallback) {
  if (dict == nullptr) return fallback;
  const PdfObject* v = dict->get(key);
  if (v == nullptr || v->kind != PdfObject::Kind::Integer) return fallback;
  return v->integer;
}

// The one filter a stream names (a name, or an array of one name); empty
// for none, "?" for more than one.
std::string filterName(const PdfObject& dict) {
  const PdfObject* f = dict.get("Filter");
  if (f == nullptr || f->kind == PdfObject::Kind::Null) return "";
  if (f->kind == PdfObject::Kind::Name) return f->text;
  if (f->kind == PdfObject::Kind::Array) {
    if (f->items.empty()) return "";
    if (f->items.size() == 1 && f->items[0].kind == PdfObject::Kind::Name) return f->items[0].text;
  }
  return "?";
}

const PdfObject* decodeParms(const PdfObject& dict) {
  const PdfObject* p = dict.get("DecodeParms");
  if (p == nullptr) p = dict.get("DP");
  if (p != nullptr && p->kind == PdfObject::Kind::Array) p = p->items.empty() ? nullptr : &p->items[0];
  return p != nullptr && p->isDict() ? p : nullptr;
}

int paeth(int a, int b, int c) {
  int p = a + b - c;
  int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Undoes the PNG row filters (each row led by its filter byte).
std::optional<std::string> unPng(std::string_view in, std::size_t rowBytes, std::size_t bpp) {
  std::string out;
  std::vector<unsigned char> prev(rowBytes, 0), row(rowBytes);
  for (std::size_t at = 0; at + 1 + rowBytes <= in.size(); at += 1 + rowBytes) {
    int filter = static_cast<unsigned char>(in[at]);
    for (std::size_t i = 0; i < rowBytes; ++i) {
      int x = static_cast<unsigned char>(in[at + 1 + i]);
      int left = i >= bpp ? row[i - bpp] : 0;
      int up = prev[i];
      int upLeft = i >= bpp ? prev[i - bpp] : 0;
      switch (filter) {
        case 0: break;
        case 1: x += left; break;
        case 2: x += up; break;
        case 3: x += (left + up) / 2; break;
        case 4: x += paeth(left, up, upLeft); break;
        default: return std::nullopt;
      }
      row[i] = static_cast<unsigned char>(x & 0xFF);
    }
    out.append(reinterpret_cast<const char*>(row.data()), rowBytes);
    prev.swap(row);
  }
  return out;
}

std::optional<std::string> unPredict(std::string data, const PdfObject* parms) {
  std::int64_t predictor = intOr(parms, "Predictor", 1);
  if (predictor <= 1) return data;
  std::int64_t colors = intOr(parms, "Colors", 1);
  std::int64_t bpc = intOr(parms, "BitsPerComponent", 8);
  std::int64_t columns = intOr(parms, "Columns", 1);
  if (colors < 1 || colors > 32 || (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16) || columns < 1 ||
      columns > (1 << 24))
    return std::nullopt;
  std::size_t rowBytes = static_cast<std::size_t>((colors * bpc * columns + 7) / 8);
  std::size_t bpp = static_cast<std::size_t>(std::max<std::int64_t>(1, colors * bpc / 8));
  if (predictor >= 10) return unPng(data, rowBytes, bpp);
  if (predictor == 2 && bpc == 8) {
    std::size_t c = static_cast<std::size_t>(colors);
    for (std::size_t row = 0; row + rowBytes <= data.size(); row += rowBytes)
      for (std::size_t i = c; i < rowBytes; ++i)
        data[row + i] = static_cast<char>(static_cast<unsigned char>(data[row + i]) + static_cast<unsigned char>(data[row + i - c]));
    return data;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> decodePdfStream(const PdfObject& dict, std::string_view raw, std::size_t maxOut) {
  std::string filter = filterName(dict);
  if (filter.empty()) return std::string(raw.substr(0, maxOut));
  if (filter != "FlateDecode" && filter != "Fl") return std::nullopt;
  Inflated in = inflateBounded(raw, maxOut, Framing::Zlib);
  if (in.bytes.empty() && !in.complete) return std::nullopt;
  return unPredict(std::move(in.bytes), decodeParms(dict));
}

}  // namespace zelvora::pages
