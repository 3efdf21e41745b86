/*
 * Copies typed values out of a decoded JSON object into variables the caller has already set to
 * their defaults. The readers share one lookup helper and one way to fail: each returns early when
 * there is nothing to read, checks the type, and writes the target last, so a throw leaves it
 * unchanged.
 */
#include "client/answer.h"

#include <cmath>

#include "base/error.h"

namespace tr::client {

namespace {

// The value under key, or null when it is absent or null.
const boost::json::value* present(const boost::json::object& o, std::string_view key) {
  const boost::json::value* v = o.if_contains(key);
  return v && !v->is_null() ? v : nullptr;
}

// With what "answer", key "name" and type "a string" the message reads "unexpected answer: name is
// not a string".
[[noreturn]] void wrongType(std::string_view what, std::string_view key, std::string_view type) {
  throw Error("unexpected " + std::string(what) + ": " + std::string(key) + " is not " +
              std::string(type));
}

}  // namespace

void ReadText(const boost::json::object& o, std::string_view key, std::string_view what,
              std::string* target) {
  const boost::json::value* v = present(o, key);
  if (!v) return;
  if (!v->is_string()) wrongType(what, key, "a string");
  *target = std::string(v->get_string());
}

void ReadBool(const boost::json::object& o, std::string_view key, std::string_view what,
              bool* target) {
  const boost::json::value* v = present(o, key);
  if (!v) return;
  if (!v->is_bool()) wrongType(what, key, "a boolean");
  *target = v->get_bool();
}

void ReadNumber(const boost::json::object& o, std::string_view key, std::string_view what,
                double* target) {
  const boost::json::value* v = present(o, key);
  if (!v) return;
  // Integers convert too, but one beyond 2^53 may be rounded to the nearest double.
  if (!v->is_number()) wrongType(what, key, "a number");
  *target = v->to_number<double>();
}

void ReadInt(const boost::json::object& o, std::string_view key, std::string_view what,
             std::int64_t* target) {
  const boost::json::value* v = present(o, key);
  if (!v) return;
  if (v->is_int64()) {
    *target = v->get_int64();
    return;
  }
  // The bound is tested before the cast: 9223372036854775808 falls through to the error instead of
  // turning negative.
  if (v->is_uint64() && v->get_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) {
    *target = static_cast<std::int64_t>(v->get_uint64());
    return;
  }
  if (v->is_double()) {
    // 1e3 is stored as 1000, while 1.5 fails the fraction test and infinity the range test.
    const double d = v->get_double();
    // 2^63 is exactly representable; everything below it converts exactly
    // when it has no fraction.
    if (std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
      *target = static_cast<std::int64_t>(d);
      return;
    }
  }
  wrongType(what, key, "a whole number");
}

}  // namespace tr::client
