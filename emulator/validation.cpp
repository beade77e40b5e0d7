#include "validation.h"

#include <map>
#include <set>
#include <string>

#include "spec.h"
#include "validate.h"

namespace zelvora::emulator {

using nlohmann::json;

namespace {

std::string parentOf(const std::string& path) {
  std::size_t cut = path.find_last_of('.');
  if (path.size() >= 2 && path.ends_with("[]")) return path.substr(0, path.size() - 2);
  if (cut == std::string::npos) {
    std::size_t br = path.rfind("[]");
    return br == std::string::npos ? "" : path.substr(0, br + 2);
  }
  return path.substr(0, cut);
}

std::string leafOf(const std::string& path) {
  std::size_t cut = path.find_last_of('.');
  std::string leaf = cut == std::string::npos ? path : path.substr(cut + 1);
  std::size_t br = leaf.rfind("[]");
  if (br != std::string::npos && br + 2 < leaf.size()) leaf = leaf.substr(br + 2);
  return leaf;
}

std::string quoteList(const std::vector<std::string>& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += i + 1 == values.size() ? " or " : ", ";
    out += "'" + values[i] + "'";
  }
  return out;
}

struct Walker {
  std::map<std::string, const field*> index;
  std::set<std::string> containers;
  std::map<std::string, std::vector<const field*>> required;  // parent path -> required children
  json problems = json::array();

  void problem(const json& loc, std::string msg, std::string type, const json& input, json ctx = nullptr) {
    json p = {{"loc", loc}, {"msg", std::move(msg)}, {"type", std::move(type)}};
    if (!input.is_discarded()) p["input"] = input;
    if (!ctx.is_null()) p["ctx"] = std::move(ctx);
    problems.push_back(std::move(p));
  }

  void wrongValue(const json& loc, const json& v, const field& f) {
    if (v.is_string() && !f.Enum.empty()) {
      problem(loc, "Input should be " + quoteList(f.Enum), "enum", v, {{"expected", quoteList(f.Enum)}});
      return;
    }
    static const std::map<std::string, std::pair<const char*, const char*>> kinds = {
        {"number", {"float_type", "Input should be a valid number"}},
        {"integer", {"int_type", "Input should be a valid integer"}},
        {"boolean", {"bool_type", "Input should be a valid boolean"}},
        {"object", {"dict_type", "Input should be a valid dictionary"}},
        {"string", {"string_type", "Input should be a valid string"}},
        {"array", {"list_type", "Input should be a valid list"}},
    };
    auto it = kinds.find(f.Type);
    if (it == kinds.end()) {
      problem(loc, "Input is not valid", "value_error", v);
      return;
    }
    problem(loc, it->second.second, it->second.first, v);
  }

  void visit(const json& v, const std::string& path, const json& loc) {
    if (v.is_array()) {
      if (!containers.count(path + "[]")) return;
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (!v[i].is_object()) continue;
        json l = loc;
        l.push_back(i);
        visit(v[i], path + "[]", l);
      }
      return;
    }
    if (!v.is_object()) return;
    for (const auto& [k, x] : v.items()) {
      std::string q = path.empty() ? k : (path.ends_with("[]") ? path + "." + k : path + "." + k);
      json l = loc;
      l.push_back(k);
      auto it = index.find(q);
      if (it == index.end()) {
        problem(l, "Extra inputs are not permitted", "extra_forbidden", x);
        continue;
      }
      if (std::string m = checkValue(x, *it->second); !m.empty()) {
        wrongValue(l, x, *it->second);
        continue;
      }
      if (containers.count(q) || containers.count(q + "[]")) visit(x, q, l);
    }
    auto req = required.find(path);
    if (req == required.end()) return;
    for (const field* f : req->second) {
      std::string leaf = leafOf(f->Path);
      auto it = v.find(leaf);
      if (it == v.end()) {
        json l = loc;
        l.push_back(leaf);
        problem(l, "Field required", "missing", v);
      }
    }
  }
};

}  // namespace

json bodyProblems(std::string_view endpoint, const json& body) {
  const auto& fields = specFields(endpoint);
  Walker w;
  if (!body.is_object()) {
    w.problem(json::array({"body"}), "Input should be a valid dictionary or object to extract fields from",
              "model_attributes_type", body);
    return w.problems;
  }
  if (fields.empty()) return w.problems;
  for (const auto& f : fields) {
    w.index[f.Path] = &f;
    std::string parent = parentOf(f.Path);
    if (!parent.empty()) {
      w.containers.insert(parent);
      if (parent.ends_with("[]")) w.containers.insert(parent.substr(0, parent.size() - 2));
    }
    if (f.Required) w.required[parent].push_back(&f);
  }
  w.visit(body, "", json::array({"body"}));
  return w.problems;
}

}  // namespace zelvora::emulator
