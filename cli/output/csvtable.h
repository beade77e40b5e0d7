// The table of extract -o csv: one row per input in input order, with the
// input's name, the extracted fields (nested objects as dotted columns,
// lists as JSON text), job_id, pages, credits and error, quoted as RFC 4180
// asks and ended by CRLF.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zelvora/documents.h"
#include "zelvora/error.h"

// One column of extracted fields: its header and the members leading to it.
struct csvColumn {
  std::string name;  // the members joined with dots
  std::vector<std::string> path;
};

// The columns of a JSON schema: every property of its top-level object, a
// property that is an object with properties of its own giving one column
// per property of that (at any depth). Nothing when schema is no object
// with properties.
std::optional<std::vector<csvColumn>> schemaColumns(const nlohmann::json& schema);

// The columns of an extracted value: its members, objects that hold
// members flattened the same way.
std::vector<csvColumn> valueColumns(const nlohmann::json& value);

// The text of one cell: a string as it is, a number or true/false as JSON
// writes it, a list or object as compact JSON, empty when the members lead
// nowhere or to null.
std::string csvCell(const nlohmann::json& value, const std::vector<std::string>& path);

// s as one field: in double quotes (each quote doubled) when it holds a
// comma, a quote, a CR or a LF; as it is otherwise.
std::string csvField(std::string_view s);

// The extracted value of an extract answer: its "result", a list of one
// value read as that value.
nlohmann::json extractedValue(const zelvora::DocumentResult& r);

class csvTable {
 public:
  // columns: those of the request's schema; nothing: those of the first
  // result, the rows before it held until it comes.
  csvTable(std::ostream& w, std::optional<std::vector<csvColumn>> columns);

  zelvora::Status ok(const std::string& input, const zelvora::DocumentResult& r);
  zelvora::Status failed(const std::string& input, const std::string& error);
  // The table's end: the header and any rows held, when no result came.
  zelvora::Status finish();

 private:
  struct row {
    std::string input;
    nlohmann::json value;  // null for a failed input
    std::string jobID;
    std::optional<std::int64_t> pages;
    std::optional<double> credits;
    std::string error;
  };
  zelvora::Status add(row r);
  void writeHeader();
  void writeRow(const row& r);
  zelvora::Status flushed();

  std::ostream& w_;
  std::optional<std::vector<csvColumn>> columns_;
  bool headerDone_ = false;
  std::vector<row> held_;
};
