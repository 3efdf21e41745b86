// What the fuzz targets share: a failed check prints what failed and the text
// it failed on, then aborts, so libFuzzer keeps the input as a crash; and
// how two JSON values are the same value.
#pragma once

#include <boost/json.hpp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tr::fuzz {

[[noreturn]] inline void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "check failed: %s\n--- text ---\n%.*s\n------------\n", what,
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline void check(bool ok, const char* what, std::string_view detail = {}) {
  if (!ok) fail(what, detail);
}

// validUTF8: s is well-formed UTF-8 (no overlong forms, surrogates or code
// points beyond U+10FFFF).
inline bool validUTF8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3
                                                               : b >= 0xF0 && b <= 0xF4 ? 4
                                                                                        : 0;
    if (n == 0 || i + n > s.size()) return false;
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    unsigned char lo = 0x80, hi = 0xBF;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
    if (n > 1 && (at(1) < lo || at(1) > hi)) return false;
    for (std::size_t k = 2; k < n; ++k)
      if (at(k) < 0x80 || at(k) > 0xBF) return false;
    i += n;
  }
  return true;
}

inline bool isNumber(const boost::json::value& v) {
  return v.is_int64() || v.is_uint64() || v.is_double();
}

// The value of a number, exactly: a long double holds every 64-bit integer
// and every double.
inline long double numberOf(const boost::json::value& v) {
  if (v.is_int64()) return static_cast<long double>(v.get_int64());
  if (v.is_uint64()) return static_cast<long double>(v.get_uint64());
  return static_cast<long double>(v.get_double());
}

// sameNumber: two integers are equal; a double equals a number that reads as
// the same double. The shortest digits of a double of 2^53 or more are a
// whole number that is not the double's exact value (184467000006672096
// prints 184467000006672100), and a reader takes them as that integer.
inline bool sameNumber(const boost::json::value& a, const boost::json::value& b) {
  if (!a.is_double() && !b.is_double()) return numberOf(a) == numberOf(b);
  return static_cast<double>(numberOf(a)) == static_cast<double>(numberOf(b));
}

// same: a and b hold the same value, numbers compared as sameNumber; with
// keepOrder the keys of every object come in the same order too.
inline bool same(const boost::json::value& a, const boost::json::value& b, bool keepOrder) {
  if (isNumber(a) || isNumber(b)) return isNumber(a) && isNumber(b) && sameNumber(a, b);
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case boost::json::kind::array: {
      const auto& x = a.get_array();
      const auto& y = b.get_array();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i)
        if (!same(x[i], y[i], keepOrder)) return false;
      return true;
    }
    case boost::json::kind::object: {
      const auto& x = a.get_object();
      const auto& y = b.get_object();
      if (x.size() != y.size()) return false;
      auto yi = y.begin();
      for (const auto& kv : x) {
        const boost::json::value* other = nullptr;
        if (keepOrder) {
          if (yi->key() != kv.key()) return false;
          other = &(yi++)->value();
        } else {
          other = y.if_contains(kv.key());
          if (!other) return false;
        }
        if (!same(kv.value(), *other, keepOrder)) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

}  // namespace tr::fuzz
