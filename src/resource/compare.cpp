/*
 * Predicts in memory what a write would do to a record and lists the differences. recordAfter
 * copies the stored record, puts the body's keys over it and lets the kind add what follows from
 * the body. Its result can go to compare, which walks the real and the masked form of two records
 * in step: the real values decide whether a leaf differs, the masked ones are what the Change
 * carries.
 */
#include "resource/compare.h"

#include <algorithm>
#include <set>

#include "resource/plan.h"

namespace tr::resource {

namespace {

namespace json = boost::json;

// same: equal values, numbers by value whatever their stored type.
bool same(const json::value& a, const json::value& b) {
  if (a.is_number() && b.is_number()) {
    // One double is enough to compare both as doubles, so a stored 1 equals a sent 1.0.
    if (a.is_double() || b.is_double()) return a.to_number<double>() == b.to_number<double>();
    return a == b;
  }
  if (a.is_object() && b.is_object()) {
    const json::object& x = a.get_object();
    const json::object& y = b.get_object();
    // Keys are unique within an object, so equal sizes and each key of x found in y mean equal key
    // sets, in whatever order.
    if (x.size() != y.size()) return false;
    for (const auto& kv : x) {
      const json::value* other = y.if_contains(kv.key());
      if (!other || !same(kv.value(), *other)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    const json::array& x = a.get_array();
    const json::array& y = b.get_array();
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
      if (!same(x[i], y[i])) return false;
    }
    return true;
  }
  return a == b;
}

const json::value* child(const json::value* v, std::string_view key) {
  return v && v->is_object() ? v->get_object().if_contains(key) : nullptr;
}

// walk compares the real values rb and ra at path and, where they differ,
// records the masked values mb and ma (same shape, secrets replaced).
void walk(std::vector<Change>& out, const std::string& path, const json::value* rb,
          const json::value* ra, const json::value* mb, const json::value* ma) {
  const bool objectB = mb && mb->is_object();
  const bool objectA = ma && ma->is_object();
  // An object without keys on one side only has no leaves to descend to; it is recorded itself, or
  // adding {} would go unreported.
  const bool emptyAlone = (objectB && !ma && mb->get_object().empty()) ||
                          (objectA && !mb && ma->get_object().empty());
  if ((objectB || !mb) && (objectA || !ma) && (objectB || objectA) && !emptyAlone) {
    std::set<std::string> keys;
    for (const json::value* side : {mb, ma}) {
      if (!side) continue;
      for (const auto& kv : side->get_object()) keys.emplace(kv.key());
    }
    for (const std::string& key : keys) {
      walk(out, path.empty() ? key : path + "." + key, child(rb, key), child(ra, key),
           child(mb, key), child(ma, key));
    }
    return;
  }
  // Two different secrets can share one mask, so the real values are compared.
  if (rb && ra && same(*rb, *ra)) return;
  Change c;
  c.path = path;
  if (mb) c.before = *mb;
  if (ma) c.after = *ma;
  c.hidden = (mb && !same(*mb, *rb)) || (ma && !same(*ma, *ra));
  out.push_back(std::move(c));
}

// put stores value at a dotted path of r, making the objects on the way.
void put(Record& r, std::string_view path, const json::value& value) {
  Record* at = &r;
  while (true) {
    const size_t dot = path.find('.');
    if (dot == std::string_view::npos) break;
    json::value& next = (*at)[path.substr(0, dot)];
    // A new key starts as null; that, or a scalar in the way, gives place to an object.
    if (!next.is_object()) next = json::object();
    at = &next.get_object();
    path.remove_prefix(dot + 1);
  }
  (*at)[path] = value;
}

}  // namespace

Record recordAfter(const Kind& kind, const Record* existing, const Record& body,
                   std::vector<std::string>* skipped) {
  Record after = existing ? *existing : Record();
  for (const auto& kv : body) {
    const std::string key(kv.key());
    // The identifier names the record; it is never changed by a write.
    if (key == "id") continue;
    const bool writeOnly =
        std::find(kind.writeOnly.begin(), kind.writeOnly.end(), key) != kind.writeOnly.end();
    // A new record keeps its write-only keys, so this skip needs a stored record that lacks the
    // key.
    if (existing && writeOnly && !existing->contains(key)) {
      if (skipped) skipped->push_back(key);
      continue;
    }
    std::string target = key;
    for (const auto& [from, to] : kind.storedAt) {
      if (from == key) target = to;
    }
    put(after, target, kv.value());
  }
  // Runs last and reads body itself, so it still sees the write-only keys skipped above.
  if (kind.derived) kind.derived(after, body);
  return after;
}

std::vector<Change> compare(const Record& before, const Record& after) {
  const json::value realB(before), realA(after);
  const json::value maskB(masked(before)), maskA(masked(after));
  std::vector<Change> out;
  walk(out, "", &realB, &realA, &maskB, &maskA);
  return out;
}

}  // namespace tr::resource
