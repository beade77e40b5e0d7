/*
 * Holds the embedded API description, parsed at most once and only when first needed, and flattens
 * each endpoint's request schemas into field records. buildFields walks the schemas listed for an
 * endpoint with one walker per schema. The walkers share a set of seen paths, so the first schema
 * to name a path supplies its data, and the result is then sorted by path. typeName gives the
 * display type the walker stores, and fieldJSON and fieldsJSON turn fields into ordered JSON. The
 * parsed document sits behind an atomic pointer, so specLoaded can report whether a parse happened
 * without causing one.
 */
#include "spec.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <set>
#include <string_view>

#include "zelvora/format.h"
#include "zelvora/json.h"

extern const unsigned char zelvora_api_json_data[];
extern const std::size_t zelvora_api_json_size;

using nlohmann::json;

namespace {

constexpr std::string_view refPrefix = "#/components/schemas/";
// walk returns at once when depth exceeds this, so fields at depths 0 to 7 are listed and an
// eighth nesting level is not.
constexpr int maxDepth = 7;

// The sync schema comes first for each endpoint. Because the walks share one seen set, a property
// named in both keeps the sync schema's type, enum, default and description.
const std::vector<std::pair<std::string, std::vector<std::string>>>& schemaTable() {
  static const std::vector<std::pair<std::string, std::vector<std::string>>> t{
      {"parse", {"SyncParseConfig", "AsyncParseConfig"}},
      {"extract", {"SyncExtractConfig", "AsyncExtractConfig"}},
      {"split", {"SyncSplitConfig", "AsyncSplitConfig"}},
      {"classify", {"ClassifyConfig"}},
      {"edit", {"EditConfig", "AsyncEditConfig"}},
  };
  return t;
}

// The parsed description; written once under the once_flag.
struct specState {
  json doc;
};

std::once_flag specOnce;
// specLoaded reads this without triggering a parse; state dereferences it only after loadSpec has
// returned.
std::atomic<specState*> specData{nullptr};  // set exactly once by loadSpec, never freed

// Returns nullptr when o is not an object or lacks the key, so lookups can be chained through
// malformed input.
const json* member(const json& o, std::string_view key) {
  if (!o.is_object()) return nullptr;
  auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}

bool hasNonNull(const json& o, std::string_view key) {
  const json* m = member(o, key);
  return m != nullptr && !m->is_null();
}

// The plain text form of a JSON value: texts as they are, numbers in their
// shortest form, true/false, null.
std::string plainText(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return zelvora::formatJSONNumber(v);
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_null()) return "null";
  return zelvora::encodeJSON(v, false);
}

std::string refName(std::string_view ref) {
  if (ref.starts_with(refPrefix)) ref.remove_prefix(refPrefix.size());
  return std::string(ref);
}

const json* componentSchema(const json& doc, std::string_view name) {
  const json* comps = member(doc, "components");
  const json* schemas = comps ? member(*comps, "schemas") : nullptr;
  const json* s = schemas ? member(*schemas, name) : nullptr;
  return s != nullptr && s->is_object() ? s : nullptr;
}

// The members of the first list among anyOf, oneOf, allOf that are objects
// not typed "null".
std::vector<const json*> alternatives(const json& s) {
  // Stops at the first key whose value is an array, even when every member is dropped. An anyOf
  // holding only a null type therefore yields an empty list, and callers fall back to the schema
  // itself.
  std::vector<const json*> out;
  for (const char* key : {"anyOf", "oneOf", "allOf"}) {
    const json* list = member(s, key);
    if (list == nullptr || !list->is_array()) continue;
    for (const json& m : *list) {
      if (!m.is_object()) continue;
      const json* t = member(m, "type");
      if (t != nullptr && t->is_string() && t->get_ref<const std::string&>() == "null") continue;
      out.push_back(&m);
    }
    break;
  }
  return out;
}

void appendUnique(std::vector<std::string>& names, std::string name) {
  // Skips empty names, so an untyped alternative adds nothing to a joined type; a name keeps the
  // place of its first occurrence.
  if (name.empty() || std::find(names.begin(), names.end(), name) != names.end()) return;
  names.push_back(std::move(name));
}

std::string joinNames(const std::vector<std::string>& names, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += sep;
    out += names[i];
  }
  return out;
}

// A schema to descend into. name is its display type, checked against the ancestors to stop
// cycles, and array adds [] to the path.
struct child {
  const json* schema;
  std::string name;
  bool array;
};

// Collects one schema's fields. seen belongs to endpointFields and is shared by all of that
// endpoint's walkers.
struct walker {
  const json& doc;
  std::string endpointName;
  std::set<std::string>& seen;
  std::vector<field> fields;

  const json* resolve(const json& s) const {
    const json* r = member(s, "$ref");
    // Returns s itself when it has no text $ref, otherwise the named component, or nullptr when
    // the description lacks it.
    if (r == nullptr || !r->is_string()) return &s;
    return componentSchema(doc, refName(r->get_ref<const std::string&>()));
  }

  void walk(const json* s, const std::string& prefix, int depth, const std::vector<std::string>& ancestors) {
    if (s == nullptr || depth > maxDepth) return;
    const json* props = member(*s, "properties");
    if (props == nullptr || !props->is_object()) return;
    std::set<std::string> required;
    if (const json* req = member(*s, "required"); req != nullptr && req->is_array()) {
      for (const json& r : *req) required.insert(plainText(r));
    }
    for (const auto& [name, value] : props->items()) {
      std::string path = prefix.empty() ? name : prefix + "." + name;
      // A path already listed, by an earlier schema of the endpoint or an earlier alternative, is
      // skipped together with everything below it.
      if (!seen.insert(path).second) continue;
      field f;
      f.Endpoint = endpointName;
      f.Path = path;
      f.Required = required.contains(name);
      f.depth = depth;
      const json* p = value.is_object() ? &value : nullptr;
      std::vector<child> children;
      std::vector<std::string> typeNames;
      if (p != nullptr) {
        if (const json* d = member(*p, "description"); d != nullptr && d->is_string()) f.Desc = d->get<std::string>();
        if (const json* d = member(*p, "default"); d != nullptr && !d->is_null()) {
          // Non-empty arrays and objects are dropped, while scalars, [] and {} are kept; a null
          // default leaves Default unset.
          bool big = (d->is_array() || d->is_object()) && !d->empty();
          if (!big) f.Default = *d;
        }
        std::vector<const json*> alts = alternatives(*p);
        // A property without anyOf, oneOf or allOf is its own single alternative.
        if (alts.empty()) alts.push_back(p);
        for (const json* a : alts) {
          const json* r = resolve(*a);
          if (r != nullptr) {
            if (const json* e = member(*r, "enum"); e != nullptr && e->is_array()) {
              // Enum values of every alternative accumulate in order.
              for (const json& v : *e) f.Enum.push_back(plainText(v));
            }
            // The property's own text description comes first. Otherwise the first resolved
            // alternative with a text description supplies it, and a non-text one is passed over.
            if (const json* d = member(*r, "description"); d != nullptr && !d->is_null() && f.Desc.empty()) {
              if (d->is_string()) f.Desc = d->get<std::string>();
            }
          }
          std::string t = typeName(*a);
          // An inline schema with properties but no type displays as object.
          if (t.empty() && r != nullptr && hasNonNull(*r, "properties")) t = "object";
          appendUnique(typeNames, t);
          if (r == nullptr) continue;
          // Named by the alternative's display type, which is empty for an inline object, so such
          // a child is stopped only by maxDepth.
          if (hasNonNull(*r, "properties")) children.push_back({r, typeName(*a), false});
          if (const json* items = member(*r, "items"); items != nullptr && items->is_object()) {
            std::vector<const json*> xs = alternatives(*items);
            // The items' own alternatives plus items itself, so both an anyOf of objects and a
            // direct reference produce array children.
            xs.push_back(items);
            for (const json* x : xs) {
              const json* rx = resolve(*x);
              if (rx != nullptr && hasNonNull(*rx, "properties")) children.push_back({rx, typeName(*x), true});
            }
          }
        }
      } else {
        // A property that is not an object has no type and no children.
      }
      // What lies under a document reference is never listed.
      if (depth == 0 && (name == "input" || name == "document_url")) children.clear();
      // For example, alternatives PageRange, an integer array and a PageRange array give PageRange
      // | integer[] | PageRange[].
      f.Type = joinNames(typeNames, " | ");
      fields.push_back(std::move(f));
      for (const child& c : children) {
        // A self reference is descended once. tree reaches Node with no ancestors and lists
        // tree.children and tree.parent. Inside Node, both point at Node, which is now an
        // ancestor, so they are not descended.
        if (!c.name.empty() && c.name != "object" &&
            std::find(ancestors.begin(), ancestors.end(), c.name) != ancestors.end()) {
          continue;
        }
        std::vector<std::string> next = ancestors;
        next.push_back(c.name);
        // Each branch gets its own copy of the ancestors, so siblings do not see each other's
        // names.
        walk(c.schema, c.array ? path + "[]" : path, depth + 1, next);
      }
    }
  }
};

specState& state() {
  loadSpec();
  // loadSpec stores specData inside its call_once, so the pointer is non-null here.
  return *specData.load();
}

}  // namespace

std::string typeName(const json& schema) {
  if (const json* r = member(schema, "$ref"); r != nullptr && r->is_string()) {
    std::string name = refName(r->get_ref<const std::string&>());
    // Keeps the part after the last __: ns__v1__PageRange becomes PageRange. A reference without
    // the components prefix keeps its whole text.
    if (auto pos = name.rfind("__"); pos != std::string::npos) name = name.substr(pos + 2);
    return name;
  }
  const json* t = member(schema, "type");
  // A type given as a list, such as [string, null], yields an empty name.
  if (t == nullptr || !t->is_string()) return "";
  const std::string& type = t->get_ref<const std::string&>();
  if (type != "array") return type;
  const json* items = member(schema, "items");
  if (items == nullptr || !items->is_object()) return "array";
  std::vector<const json*> alts = alternatives(*items);
  if (alts.empty()) return typeName(*items) + "[]";
  std::vector<std::string> names;
  for (const json* a : alts) appendUnique(names, typeName(*a));
  // Duplicate and empty names collapse: a__v2__A, B, null and A give (A|B)[].
  return "(" + joinNames(names, "|") + ")[]";
}

namespace {

std::vector<field> endpointFields(const json& doc, const std::string& endpoint, const std::vector<std::string>& names) {
  std::vector<field> list;
  std::set<std::string> seen;
  for (const std::string& name : names) {
    walker w{doc, endpoint, seen, {}};
    w.walk(componentSchema(doc, name), "", 0, {});
    std::move(w.fields.begin(), w.fields.end(), std::back_inserter(list));
  }
  // Paths are unique because of the shared seen set, so the unstable sort still gives one fixed
  // order.
  std::sort(list.begin(), list.end(), [](const field& a, const field& b) { return a.Path < b.Path; });
  return list;
}

}  // namespace

std::map<std::string, std::vector<field>> buildFields(const json& doc) {
  std::map<std::string, std::vector<field>> out;
  // Every table endpoint gets an entry, empty when its schemas are missing or malformed.
  for (const auto& [endpoint, names] : schemaTable()) out[endpoint] = endpointFields(doc, endpoint, names);
  return out;
}

void loadSpec() {
  std::call_once(specOnce, [] {
    auto* s = new specState;
    std::string_view bytes(reinterpret_cast<const char*>(zelvora_api_json_data), zelvora_api_json_size);
    // Parses without exceptions; a failed parse is stored as null, so specDoc returns null rather
    // than the discarded value.
    s->doc = json::parse(bytes, nullptr, false);
    if (s->doc.is_discarded()) s->doc = nullptr;
    // Stored last, after doc is set.
    specData = s;
  });
}

bool specLoaded() {
  return specData.load() != nullptr;
}

const json& specDoc() { return state().doc; }

const json* specSchema(std::string_view name) { return componentSchema(state().doc, name); }

const std::vector<std::string>& specEndpoints() {
  static const std::vector<std::string> v{"parse", "extract", "split", "classify", "edit"};
  return v;
}

const std::vector<std::string>& endpointSchemas(std::string_view endpoint) {
  static const std::vector<std::string> none;
  for (const auto& [name, schemas] : schemaTable()) {
    if (name == endpoint) return schemas;
  }
  return none;
}

nlohmann::ordered_json fieldJSON(const field& f) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["endpoint"] = f.Endpoint;
  o["path"] = f.Path;
  o["type"] = f.Type;
  if (!f.Enum.empty()) o["enum"] = f.Enum;
  // Default is carried between the two JSON types by dump and reparse; depth is never written.
  if (f.Default) o["default"] = nlohmann::ordered_json::parse(f.Default->dump());
  if (!f.Desc.empty()) o["description"] = f.Desc;
  if (f.Required) o["required"] = true;
  return o;
}

nlohmann::ordered_json fieldsJSON(const std::vector<field>& fs) {
  // An empty list gives null, not [].
  if (fs.empty()) return nullptr;
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const field& f : fs) a.push_back(fieldJSON(f));
  return a;
}
