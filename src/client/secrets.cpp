/*
 * Hides secret values in JSON bodies before they are shown, working on copies so that the caller's
 * body stays as it was. MaskTop changes one object's own fields, while MaskDeep rebuilds a value
 * recursively and also passes its texts through render::HidePassword. Both choose fields by exact,
 * case-sensitive name from the lists in the header.
 */
#include "client/secrets.h"

#include <algorithm>

#include "render/render.h"

namespace tr::client {

namespace {

bool listed(const auto& names, std::string_view key) {
  return std::find(names.begin(), names.end(), key) != names.end();
}

}  // namespace

bool SecretKey(std::string_view key) {
  return listed(kSecretFields, key) || listed(kSecretMaps, key);
}

boost::json::object MaskTop(const boost::json::object& body) {
  boost::json::object copy = body;
  for (std::string_view key : kSecretFields) {
    // A null is overwritten here too, whereas MaskDeep keeps it.
    if (auto* v = copy.if_contains(key)) *v = kMask;
  }
  for (std::string_view key : kSecretMaps) {
    if (auto* v = copy.if_contains(key); v && v->is_object()) {
      for (auto& entry : v->get_object()) entry.value() = kMask;
    }
  }
  return copy;
}

boost::json::value MaskDeep(const boost::json::value& v) {
  if (v.is_string()) return boost::json::value(render::HidePassword(v.get_string()));
  if (v.is_array()) {
    boost::json::array out;
    out.reserve(v.get_array().size());
    for (const auto& e : v.get_array()) out.push_back(MaskDeep(e));
    return out;
  }
  if (!v.is_object()) return v;
  boost::json::object out;
  for (const auto& kv : v.get_object()) {
    const std::string_view key = kv.key();
    const boost::json::value& value = kv.value();
    // Tested before the name lists, so {"token": null} stays null while {"token": 5} becomes
    // {"token": "****"}.
    if (value.is_null()) {
      out[key] = nullptr;
    } else if (listed(kSecretFields, key)) {
      out[key] = kMask;
    } else if (listed(kSecretMaps, key)) {
      if (value.is_object()) {
        boost::json::object hidden;
        for (const auto& entry : value.get_object()) {
          hidden[entry.key()] = entry.value().is_null() ? boost::json::value(nullptr)
                                                        : boost::json::value(kMask);
        }
        out[key] = std::move(hidden);
      } else {
        out[key] = kMask;
      }
    } else {
      // The key is no secret itself, but its value may hold secret fields further down.
      out[key] = MaskDeep(value);
    }
  }
  return out;
}

}  // namespace tr::client
