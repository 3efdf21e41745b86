// Helpers shared by the render sources only: UTF-8 decoding, number text and
// the conversion of date-times into seconds that does not depend on the range
// of Instant.
#pragma once

#include <algorithm>
#include <boost/json.hpp>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "render/render.h"

namespace tr::render::detail {

// Out gathers a writer's text in a small buffer of its own and appends it to
// a string a piece at a time, so a byte or a short text costs a copy, not a
// call. What it holds reaches the string at flush (and text()).
class Out {
 public:
  // The bytes the buffer holds.
  static constexpr size_t kSize = 4096;

  explicit Out(std::string& to) : to_(to) {}
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;

  [[gnu::always_inline]] void put(char c) {
    if (n_ == kSize) flush();
    buf_[n_++] = c;
  }
  [[gnu::always_inline]] void put(std::string_view s) {
    if (s.size() > kSize - n_) {
      putLong(s);
      return;
    }
    CopyBytes(buf_ + n_, s.data(), s.size());
    n_ += s.size();
  }
  // blanks: n spaces.
  void blanks(size_t n) {
    // The indentation of most lines: a store of fixed size, of which the
    // bytes past n are written over next.
    if (n <= 32 && kSize - n_ >= 32) {
      static constexpr char k32[] = "                                ";
      std::memcpy(buf_ + n_, k32, 32);
      n_ += n;
      return;
    }
    manyBlanks(n);
  }
  [[gnu::noinline]] void manyBlanks(size_t n) {
    if (n > kSize - n_) {
      flush();
      if (n > kSize) {
        to_.append(n, ' ');
        return;
      }
    }
    std::memset(buf_ + n_, ' ', n);
    n_ += n;
  }
  template <class Int>
  void number(Int v) {
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, v);
    put(std::string_view(digits, static_cast<size_t>(r.ptr - digits)));
  }
  // reserve: where to write up to n bytes in place (n at most kSize), then
  // told by advance how many were; null when n is more than kSize.
  char* reserve(size_t n) {
    if (n > kSize) return nullptr;
    if (n > kSize - n_) flush();
    return buf_ + n_;
  }
  void advance(size_t n) { n_ += n; }
  void flush() {
    to_.append(buf_, n_);
    n_ = 0;
  }
  // size: the text written so far, handed over or not.
  size_t size() const { return to_.size() + n_; }
  // text: the string, with everything written so far.
  std::string& text() {
    flush();
    return to_;
  }

 private:
  void putLong(std::string_view s) {
    flush();
    if (s.size() > kSize) {
      to_.append(s);
    } else {
      std::memcpy(buf_, s.data(), s.size());
      n_ = s.size();
    }
  }

  std::string& to_;
  size_t n_ = 0;
  char buf_[kSize];
};

// IsDigit: an ASCII decimal digit.
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// DecodeRune reads the UTF-8 sequence starting at s[i]. It returns its length
// and stores the code point, or returns 0 when the bytes there are not valid
// UTF-8 (overlong forms, surrogates and truncated sequences included).
size_t DecodeRune(std::string_view s, size_t i, char32_t* cp);

// AppendRune writes cp as UTF-8.
void AppendRune(std::string& out, char32_t cp);

// AppendHex writes v as exactly `digits` lower-case hexadecimal digits.
void AppendHex(std::string& out, uint32_t v, int digits);

// AppendInt writes a decimal integer.
void AppendInt(std::string& out, int64_t v);
void AppendUint(std::string& out, uint64_t v);

// AppendFixed writes a finite double in its shortest round-trip form without
// an exponent ("3", "2.5", "0.000001", "1000000000000000000000").
void AppendFixed(std::string& out, double d);

// AppendShortest writes a finite double in its shortest round-trip form: plain
// decimals for magnitudes from 1e-6 up to 1e21, else mantissa and exponent.
// With yamlExponent the mantissa always holds a point and the exponent a sign
// (1.0e+21), the one exponent form that YAML 1.1 and 1.2 readers both take as
// a number; otherwise the exponent is written as 1e+21 and 1e-7.
void AppendShortest(std::string& out, double d, bool yamlExponent);

// KeyBefore: whether key a comes before key b in byte order. Most keys
// differ in their first byte: compared here, not by a call; bytes compare
// unsigned, as the whole keys do.
inline bool KeyBefore(std::string_view x, std::string_view y) {
  if (!x.empty() && !y.empty() && x[0] != y[0]) {
    return static_cast<unsigned char>(x[0]) < static_cast<unsigned char>(y[0]);
  }
  return x < y;
}
inline bool KeyBefore(const boost::json::key_value_pair* a, const boost::json::key_value_pair* b) {
  return KeyBefore(a->key(), b->key());
}

// MayHoldPassword: s could be a URL whose user information holds a password
// (HasPassword); most texts are told apart by one scan for the "@".
inline bool MayHoldPassword(std::string_view s) {
  return s.size() >= 6 && std::memchr(s.data(), '@', s.size()) != nullptr && HasPassword(s);
}

// SortedMembers calls f for each member of o in ascending byte order of the
// keys, without allocating for objects already in order or of up to 32 members.
template <class F>
void SortedMembers(const boost::json::object& o, F&& f) {
  const boost::json::key_value_pair* begin = o.begin();
  const boost::json::key_value_pair* end = o.end();
  bool ordered = true;
  for (auto* p = begin; p + 1 < end; ++p) {
    if (!KeyBefore(p, p + 1)) {
      ordered = false;
      break;
    }
  }
  if (ordered) {
    for (auto* p = begin; p < end; ++p) f(*p);
    return;
  }
  const boost::json::key_value_pair* small[32];
  std::vector<const boost::json::key_value_pair*> large;
  const boost::json::key_value_pair** members = small;
  if (o.size() > 32) {
    large.resize(o.size());
    members = large.data();
  }
  size_t n = 0;
  for (auto* p = begin; p < end; ++p) members[n++] = p;
  std::sort(members, members + n, [](const auto* a, const auto* b) { return KeyBefore(a, b); });
  for (size_t i = 0; i < n; ++i) f(*members[i]);
}

// The document writers hand their text to the stream in pieces of about
// this size.
inline constexpr size_t kSpillBytes = 64 * 1024;

// StreamJSON writes v as indented JSON plus a line break, StreamYAML as YAML,
// to out as the text is produced. StreamJSON first checks that every number
// is finite and throws, writing nothing, when one is not. The List forms
// write the list of the values items point to, the same bytes as for an
// array of them.
void StreamJSON(std::ostream& out, const boost::json::value& v, KeyOrder order, URLs urls);
void StreamJSONList(std::ostream& out, const std::vector<const boost::json::value*>& items,
                    KeyOrder order, URLs urls);
// WriteJSONList: the compact JSON of the list of the values items point to.
std::string WriteJSONList(const std::vector<const boost::json::value*>& items, KeyOrder order,
                          URLs urls);
void StreamYAML(std::ostream& out, const boost::json::value& v, KeyOrder order, URLs urls);
void StreamYAMLList(std::ostream& out, const std::vector<const boost::json::value*>& items,
                    KeyOrder order, URLs urls);

// A date-time as whole seconds since 1970-01-01T00:00:00Z plus nanoseconds
// (0 to 999999999). Covers the years 0 to 9999, beyond the range of Instant.
struct Moment {
  int64_t seconds = 0;
  int32_t nanos = 0;
};

// The start of year 1 UTC, the zero value of a date-time.
inline constexpr int64_t kZeroSeconds = -62135596800;

// ParseMoment reads an RFC 3339 date-time: YYYY-MM-DDTHH:MM:SS, an optional
// fraction of one or more digits, then Z or an offset +HH:MM / -HH:MM. T and Z
// may be lower case.
std::optional<Moment> ParseMoment(std::string_view s);

}  // namespace tr::render::detail
