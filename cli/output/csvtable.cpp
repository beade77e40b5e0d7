#include "output/csvtable.h"

#include <utility>

#include "documents/resultforms.h"
#include "zelvora/json.h"

namespace {

// Object members at any depth, depth first: an object that holds members
// gives its members' columns, anything else one column.
void addColumns(const nlohmann::json& v, std::vector<std::string>& path, std::vector<csvColumn>& into,
                bool (*nested)(const nlohmann::json&, const nlohmann::json*&)) {
  for (auto it = v.begin(); it != v.end(); ++it) {
    path.push_back(it.key());
    const nlohmann::json* inner = nullptr;
    if (nested(it.value(), inner)) {
      addColumns(*inner, path, into, nested);
    } else {
      std::string name;
      for (const auto& p : path) name += (name.empty() ? "" : ".") + p;
      into.push_back({std::move(name), path});
    }
    path.pop_back();
  }
}

// A schema property that is an object with properties: those properties.
bool schemaObject(const nlohmann::json& prop, const nlohmann::json*& inner) {
  if (!prop.is_object()) return false;
  auto it = prop.find("properties");
  if (it == prop.end() || !it->is_object() || it->empty()) return false;
  inner = &*it;
  return true;
}

// An extracted member that is an object with members.
bool valueObject(const nlohmann::json& v, const nlohmann::json*& inner) {
  if (!v.is_object() || v.empty()) return false;
  inner = &v;
  return true;
}

std::string jsonText(const nlohmann::json& v) { return zelvora::encodeJSON(v, false); }

}  // namespace

std::optional<std::vector<csvColumn>> schemaColumns(const nlohmann::json& schema) {
  const nlohmann::json* props = nullptr;
  if (!schemaObject(schema, props)) return std::nullopt;
  std::vector<csvColumn> cols;
  std::vector<std::string> path;
  addColumns(*props, path, cols, schemaObject);
  return cols;
}

std::vector<csvColumn> valueColumns(const nlohmann::json& value) {
  std::vector<csvColumn> cols;
  if (!value.is_object()) return cols;
  std::vector<std::string> path;
  addColumns(value, path, cols, valueObject);
  return cols;
}

std::string csvCell(const nlohmann::json& value, const std::vector<std::string>& path) {
  const nlohmann::json* v = &value;
  for (const auto& key : path) {
    if (!v->is_object()) return "";
    auto it = v->find(key);
    if (it == v->end()) return "";
    v = &*it;
  }
  if (v->is_null()) return "";
  if (v->is_string()) return v->get<std::string>();
  return jsonText(*v);
}

std::string csvField(std::string_view s) {
  if (s.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(s);
  std::string out = "\"";
  for (char ch : s) {
    if (ch == '"') out += '"';
    out += ch;
  }
  return out + "\"";
}

nlohmann::json extractedValue(const zelvora::DocumentResult& r) {
  auto answer = zelvora::decodeJSON(r.RawJSON);
  if (!answer || !answer->is_object()) return nullptr;
  auto it = answer->find("result");
  if (it == answer->end()) return nullptr;
  nlohmann::json v = std::move(*it);
  if (v.is_array() && v.size() == 1) return std::move(v[0]);
  return v;
}

csvTable::csvTable(std::ostream& w, std::optional<std::vector<csvColumn>> columns)
    : w_(w), columns_(std::move(columns)) {}

zelvora::Status csvTable::ok(const std::string& input, const zelvora::DocumentResult& r) {
  row rw;
  rw.input = input;
  rw.value = extractedValue(r);
  rw.jobID = r.JobID;
  auto usage = r.GetUsage();
  rw.pages = usage.Pages;
  rw.credits = usage.Credits;
  // Without a schema the first result tells the columns.
  if (!columns_ && !r.IsJobTicket()) columns_ = valueColumns(rw.value);
  return add(std::move(rw));
}

zelvora::Status csvTable::failed(const std::string& input, const std::string& error) {
  row rw;
  rw.input = input;
  rw.error = error;
  return add(std::move(rw));
}

zelvora::Status csvTable::add(row r) {
  held_.push_back(std::move(r));
  if (!columns_) return {};
  if (!headerDone_) writeHeader();
  for (const auto& h : held_) writeRow(h);
  held_.clear();
  return flushed();
}

zelvora::Status csvTable::finish() {
  if (headerDone_ && held_.empty()) return {};
  if (!columns_) columns_.emplace();
  if (!headerDone_) writeHeader();
  for (const auto& h : held_) writeRow(h);
  held_.clear();
  return flushed();
}

void csvTable::writeHeader() {
  headerDone_ = true;
  std::string line = "input";
  for (const auto& c : *columns_) line += "," + csvField(c.name);
  w_ << line << ",job_id,pages,credits,error\r\n";
}

void csvTable::writeRow(const row& r) {
  std::string line = csvField(r.input);
  for (const auto& c : *columns_) line += "," + csvField(csvCell(r.value, c.path));
  line += "," + csvField(r.jobID);
  line += "," + (r.pages ? std::to_string(*r.pages) : std::string());
  line += "," + (r.credits ? jsonText(*r.credits) : std::string());
  line += "," + csvField(r.error);
  w_ << line << "\r\n";
}

zelvora::Status csvTable::flushed() {
  w_.flush();
  return zelvora::checkWrite(w_);
}
