#include "validate.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "zelvora/closest.h"
#include "zelvora/format.h"
#include "zelvora/json.h"
#include "zelvora/text.h"

using nlohmann::json;

namespace {

using fieldIndex = std::map<std::string, const field*, std::less<>>;


bool isInt64(const json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return true;
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX);
  if (v.is_number_float()) {
    double d = v.get<double>();
    // Whole values in [-2^63, 2^63).
    return std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0;
  }
  return false;
}

// The paths below which the description knows further fields: for a[].b
// both a and a[], for a.b just a.
std::set<std::string, std::less<>> containers(const std::vector<field>& fields) {
  std::set<std::string, std::less<>> set;
  for (const field& f : fields) {
    const std::string& p = f.Path;
    std::size_t pos = p.find_last_of(".[");
    if (pos == std::string::npos || pos == 0) continue;
    std::string parent = p.substr(0, pos);
    std::string noBrackets = parent.ends_with("[]") ? parent.substr(0, parent.size() - 2) : parent;
    std::string noDot = parent.ends_with(".") ? parent.substr(0, parent.size() - 1) : parent;
    set.insert(noBrackets);
    set.insert(noDot);
  }
  return set;
}

std::string unknownField(std::string_view endpoint, const std::string& path, const fieldIndex& index) {
  std::size_t dot = path.rfind('.');
  std::string leaf = dot == std::string::npos ? path : path.substr(dot + 1);
  std::vector<std::string> candidates;
  for (const auto& [known, f] : index) {
    if (known == leaf || known.ends_with("." + leaf)) candidates.push_back(known);
  }
  std::sort(candidates.begin(), candidates.end());
  std::string msg = "unknown field " + zelvora::quote(path) + " for " + std::string(endpoint);
  if (!candidates.empty()) {
    msg += "; did you mean ";
    for (std::size_t i = 0; i < candidates.size() && i < 3; ++i) {
      if (i > 0) msg += ", ";
      msg += candidates[i];
    }
    msg += "?";
  }
  return msg;
}

struct visitor {
  std::string_view endpoint;
  const fieldIndex& index;
  const std::set<std::string, std::less<>>& containerSet;
  std::vector<bodyProblem> problems;

  void visit(const json& v, const std::string& path) {
    if (v.is_array()) {
      std::string elem = path + "[]";
      if (!containerSet.contains(elem)) return;
      for (const json& m : v) {
        if (m.is_object()) visit(m, elem);
      }
      return;
    }
    if (!v.is_object()) return;
    for (const auto& [k, val] : v.items()) {
      std::string q = path.empty() ? k : path + "." + k;
      auto it = index.find(q);
      if (it == index.end()) {
        problems.push_back({q, "unknown_field", unknownField(endpoint, q, index), {}});
        continue;
      }
      std::string m = checkValue(val, *it->second);
      if (!m.empty()) {
        bool isEnum = val.is_string() && !it->second->Enum.empty();
        std::string closest;
        if (isEnum) closest = zelvora::ClosestWord(val.get_ref<const std::string&>(), it->second->Enum).value_or("");
        problems.push_back({q, isEnum ? "enum" : "type", std::move(m), std::move(closest)});
      } else if (containerSet.contains(q)) {
        visit(val, q);
      }
    }
  }
};

}  // namespace

std::string jsonKind(const json& v) {
  if (v.is_boolean()) return "boolean";
  if (v.is_number()) return "number";
  if (v.is_object()) return "object";
  if (v.is_array()) return "array";
  return "string";
}

std::string checkValue(const json& v, const field& f) {
  if (v.is_null()) return "";
  if (v.is_string() && !f.Enum.empty()) {
    const std::string& s = v.get_ref<const std::string&>();
    if (std::find(f.Enum.begin(), f.Enum.end(), s) != f.Enum.end()) return "";
    std::string joined;
    for (std::size_t i = 0; i < f.Enum.size(); ++i) {
      if (i > 0) joined += " | ";
      joined += f.Enum[i];
    }
    return f.Path + ": " + zelvora::quote(s) + " is not one of " + joined;
  }
  std::vector<std::string_view> parts = zelvora::SplitString(f.Type, " | ");
  if (parts.size() > 1) return "";
  std::string_view t = parts.front();
  std::string k = jsonKind(v);
  auto expected = [&](std::string_view want) {
    return f.Path + ": expected " + std::string(want) + ", got " + k + " " + zelvora::encodeJSON(v, false);
  };
  if (t == "number") return k == "number" ? "" : expected(t);
  if (t == "integer") return isInt64(v) ? "" : expected(t);
  if (t == "boolean" || t == "object" || t == "string" || t == "array") return k == t ? "" : expected(t);
  return "";
}

std::vector<bodyProblem> checkBody(std::string_view endpoint, const json& body) {
  const std::vector<field>& fields = specFields(endpoint);
  if (fields.empty()) return {};
  fieldIndex index;
  for (const field& f : fields) index.emplace(f.Path, &f);
  auto containerSet = containers(fields);
  visitor v{endpoint, index, containerSet, {}};
  v.visit(body, "");
  return std::move(v.problems);
}

zelvora::Status validateBody(std::string_view endpoint, const json& body) {
  std::vector<bodyProblem> problems = checkBody(endpoint, body);
  if (problems.empty()) return {};
  std::string msg;
  for (std::size_t i = 0; i < problems.size(); ++i) {
    if (i > 0) msg += "\n";
    msg += problems[i].message;
    if (!problems[i].closest.empty()) msg += "\n  did you mean '" + problems[i].closest + "'?";
  }
  msg += "\n  zelvora schema " + std::string(endpoint) + " <word> lists the fields; --force sends the request anyway";
  return zelvora::fail(std::move(msg));
}
