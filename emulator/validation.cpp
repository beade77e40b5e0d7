#include "validation.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "spec.h"

namespace zelvora::emulator {

using nlohmann::json;

namespace {

constexpr std::string_view schemaPrefix = "#/components/schemas/";

const json* member(const json& o, std::string_view key) {
  if (!o.is_object()) return nullptr;
  auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}

// The JSON body schema of POST path in the description, or nullptr.
const json* requestSchema(const json& doc, std::string_view path) {
  const json* at = member(doc, "paths");
  for (std::string_view key : {path, std::string_view("post"), std::string_view("requestBody"),
                               std::string_view("content"), std::string_view("application/json"),
                               std::string_view("schema")}) {
    if (at == nullptr) return nullptr;
    at = member(*at, key);
  }
  return at;
}

bool isWholeInt64(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX);
  if (v.is_number_integer()) return true;
  if (!v.is_number_float()) return false;
  double d = v.get<double>();
  return std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0;
}

// Whether v is of the JSON Schema type t (a name or a list of names).
bool ofType(const json& t, const json& v) {
  if (t.is_array()) {
    for (const json& one : t) {
      if (ofType(one, v)) return true;
    }
    return false;
  }
  if (!t.is_string()) return true;
  const std::string& name = t.get_ref<const std::string&>();
  if (name == "object") return v.is_object();
  if (name == "array") return v.is_array();
  if (name == "string") return v.is_string();
  if (name == "boolean") return v.is_boolean();
  if (name == "null") return v.is_null();
  if (name == "number") return v.is_number();
  if (name == "integer") return isWholeInt64(v);
  return true;
}

// 'a', 'b' or 3: the allowed values as the service lists them.
std::string expectedList(const std::vector<json>& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += i + 1 == values.size() ? " or " : ", ";
    out += values[i].is_string() ? "'" + values[i].get<std::string>() + "'" : values[i].dump();
  }
  return out;
}

// A schema with the parts of its allOf folded in: the keywords the check
// looks at. A keyword of the schema itself wins over its parts'; the
// properties and required lists of all parts count together.
struct folded {
  const json* type = nullptr;
  const json* enumList = nullptr;
  const json* constant = nullptr;
  const json* alternatives = nullptr;  // anyOf, else oneOf
  const json* items = nullptr;
  const json* additional = nullptr;  // additionalProperties
  std::vector<const json*> properties;
  std::vector<const json*> required;
};

struct checker {
  const json& doc;
  json problems = json::array();

  // The schema a "$ref" names, through chains of references; nullptr when
  // a reference leads nowhere.
  const json* resolve(const json* s) const {
    const json* schemas = member(doc, "components");
    schemas = schemas ? member(*schemas, "schemas") : nullptr;
    for (int hops = 0; s != nullptr && hops < 32; ++hops) {
      const json* ref = member(*s, "$ref");
      if (ref == nullptr || !ref->is_string()) return s;
      std::string_view name = ref->get_ref<const std::string&>();
      if (!name.starts_with(schemaPrefix) || schemas == nullptr) return nullptr;
      s = member(*schemas, name.substr(schemaPrefix.size()));
    }
    return nullptr;
  }

  void fold(const json& s, folded& f, int depth = 0) const {
    auto take = [&](const json*& slot, std::string_view key) {
      if (slot == nullptr) slot = member(s, key);
    };
    take(f.type, "type");
    take(f.enumList, "enum");
    take(f.constant, "const");
    take(f.alternatives, "anyOf");
    take(f.alternatives, "oneOf");
    take(f.items, "items");
    take(f.additional, "additionalProperties");
    if (const json* p = member(s, "properties"); p != nullptr && p->is_object()) f.properties.push_back(p);
    if (const json* r = member(s, "required"); r != nullptr && r->is_array()) f.required.push_back(r);
    const json* parts = member(s, "allOf");
    if (parts == nullptr || !parts->is_array() || depth > 8) return;
    for (const json& part : *parts) {
      if (const json* r = resolve(&part); r != nullptr && r->is_object()) fold(*r, f, depth + 1);
    }
  }

  void problem(const json& loc, std::string msg, std::string type, const json& input, json ctx = nullptr) {
    json p = {{"loc", loc}, {"msg", std::move(msg)}, {"type", std::move(type)}, {"input", input}};
    if (!ctx.is_null()) p["ctx"] = std::move(ctx);
    problems.push_back(std::move(p));
  }

  void wrongType(const json& type, const json& v, const json& loc) {
    static const std::map<std::string, std::pair<const char*, const char*>> kinds = {
        {"number", {"float_type", "Input should be a valid number"}},
        {"integer", {"int_type", "Input should be a valid integer"}},
        {"boolean", {"bool_type", "Input should be a valid boolean"}},
        {"object", {"dict_type", "Input should be a valid dictionary"}},
        {"string", {"string_type", "Input should be a valid string"}},
        {"array", {"list_type", "Input should be a valid list"}},
        {"null", {"none_required", "Input should be None"}},
    };
    const json& first = type.is_array() && !type.empty() ? type.front() : type;
    auto it = first.is_string() ? kinds.find(first.get<std::string>()) : kinds.end();
    if (it == kinds.end()) return problem(loc, "Input is not valid", "value_error", v);
    problem(loc, it->second.second, it->second.first, v);
  }

  void check(const json* schema, const json& v, const json& loc) {
    const json* s = resolve(schema);
    if (s == nullptr || !s->is_object()) return;
    folded f;
    fold(*s, f);
    if (f.alternatives != nullptr && f.alternatives->is_array()) return checkAlternatives(*f.alternatives, v, loc);
    if (f.type != nullptr && !ofType(*f.type, v)) return wrongType(*f.type, v, loc);
    if (f.constant != nullptr && v != *f.constant) {
      std::string want = expectedList({*f.constant});
      return problem(loc, "Input should be " + want, "literal_error", v, {{"expected", want}});
    }
    if (f.enumList != nullptr && f.enumList->is_array()) {
      bool found = false;
      for (const json& e : *f.enumList) found = found || e == v;
      if (!found) {
        std::string want = expectedList({f.enumList->begin(), f.enumList->end()});
        return problem(loc, "Input should be " + want, "enum", v, {{"expected", want}});
      }
    }
    if (v.is_object()) return checkObject(f, v, loc);
    if (v.is_array() && f.items != nullptr) {
      for (std::size_t i = 0; i < v.size(); ++i) {
        json at = loc;
        at.push_back(i);
        check(f.items, v[i], at);
      }
    }
  }

  void checkObject(const folded& f, const json& v, const json& loc) {
    for (const auto& [k, x] : v.items()) {
      json at = loc;
      at.push_back(k);
      const json* p = nullptr;
      for (const json* props : f.properties) {
        if (p == nullptr) p = member(*props, k);
      }
      if (p != nullptr) {
        check(p, x, at);
      } else if (f.additional != nullptr && f.additional->is_object()) {
        check(f.additional, x, at);
      } else if (f.additional != nullptr ? *f.additional == false : !f.properties.empty()) {
        // Members the description does not name are refused; an object
        // schema that names none is free-form.
        problem(at, "Extra inputs are not permitted", "extra_forbidden", x);
      }
    }
    std::set<std::string> reported;
    for (const json* names : f.required) {
      for (const json& name : *names) {
        if (!name.is_string() || v.contains(name.get<std::string>())) continue;
        if (!reported.insert(name.get<std::string>()).second) continue;
        json at = loc;
        at.push_back(name);
        problem(at, "Field required", "missing", v);
      }
    }
  }

  // The value must pass one alternative. When none passes, the problems of
  // the alternative it came closest to are reported: one of the value's
  // JSON type, with the fewest problems, the deepest first problem on a tie
  // (a list of ranges over a list of numbers for [{"start": "x"}]).
  void checkAlternatives(const json& alternatives, const json& v, const json& loc) {
    json best;
    bool bestFits = false;
    for (const json& a : alternatives) {
      const json* r = resolve(&a);
      if (r == nullptr || !r->is_object()) return;  // nothing to check against
      checker sub{doc};
      sub.check(r, v, loc);
      if (sub.problems.empty()) return;
      folded f;
      fold(*r, f);
      bool fits = f.type == nullptr || ofType(*f.type, v);
      if (best.is_null() || (fits && !bestFits) || (fits == bestFits && closer(sub.problems, best))) {
        best = std::move(sub.problems);
        bestFits = fits;
      }
    }
    for (json& p : best) problems.push_back(std::move(p));
  }

  static bool closer(const json& a, const json& b) {
    if (a.size() != b.size()) return a.size() < b.size();
    return a.front().at("loc").size() > b.front().at("loc").size();
  }
};

}  // namespace

json bodyProblems(const json& description, std::string_view path, const json& body) {
  const json* schema = requestSchema(description, path);
  if (schema == nullptr) return json::array();
  checker c{description};
  if (!body.is_object()) {
    c.problem(json::array({"body"}), "Input should be a valid dictionary or object to extract fields from",
              "model_attributes_type", body);
    return c.problems;
  }
  c.check(schema, body, json::array({"body"}));
  return c.problems;
}

json bodyProblems(std::string_view path, const json& body) { return bodyProblems(specDoc(), path, body); }

}  // namespace zelvora::emulator
