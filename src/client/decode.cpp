#include "client/decode.h"

#include <boost/json/basic_parser_impl.hpp>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "base/error.h"

namespace tr::client {

namespace json = boost::json;

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// utf8Length: the length of the valid UTF-8 sequence at s[i] (1 for ASCII),
// or 0 when the byte there does not start one (overlong forms, surrogates,
// code points beyond U+10FFFF and truncated sequences included).
size_t utf8Length(std::string_view s, size_t i) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = at(i);
  if (b < 0x80) return 1;
  size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (at(i + 1) < lo || at(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k) {
    if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
  }
  return n;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// escapedUnit: the code unit of the escape \uXXXX at s[i], or -1 when there is
// no complete one.
long escapedUnit(std::string_view s, size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  long unit = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    int d = hexDigit(s[k]);
    if (d < 0) return -1;
    unit = unit * 16 + d;
  }
  return unit;
}

bool highSurrogate(long u) { return u >= 0xD800 && u <= 0xDBFF; }
bool lowSurrogate(long u) { return u >= 0xDC00 && u <= 0xDFFF; }

// finite: every number in v is finite. Nesting is bounded by the parser's
// depth limit, so the recursion is too.
bool finite(const json::value& v) {
  switch (v.kind()) {
    case json::kind::double_:
      return std::isfinite(v.get_double());
    case json::kind::array:
      for (const auto& e : v.get_array())
        if (!finite(e)) return false;
      return true;
    case json::kind::object:
      for (const auto& kv : v.get_object())
        if (!finite(kv.value())) return false;
      return true;
    default:
      return true;
  }
}

// Builder is the stock parser's value builder with one change: a number
// with a fraction or an exponent, or an integer beyond 64 bits, is read again
// from its text with std::from_chars, which rounds correctly. The stock
// reader is off by a unit in the last place for some of them
// (123456789012345680000 read as 1.2345678901234567e20), so a printed answer
// would not hold the number that was sent.
class Builder {
 public:
  static constexpr std::size_t max_object_size = json::object::max_size();
  static constexpr std::size_t max_array_size = json::array::max_size();
  static constexpr std::size_t max_key_size = json::string::max_size();
  static constexpr std::size_t max_string_size = json::string::max_size();

  Builder(unsigned char* buffer, std::size_t size) : stack_(json::storage_ptr(), buffer, size) {
    stack_.reset();
  }

  json::value release() { return stack_.release(); }

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_object_begin(json::error_code&) { return true; }
  bool on_object_end(std::size_t n, json::error_code&) {
    stack_.push_object(n);
    return true;
  }
  bool on_array_begin(json::error_code&) { return true; }
  bool on_array_end(std::size_t n, json::error_code&) {
    stack_.push_array(n);
    return true;
  }
  bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
    stack_.push_chars(s);
    return true;
  }
  bool on_key(json::string_view s, std::size_t, json::error_code&) {
    stack_.push_key(s);
    return true;
  }
  bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
    stack_.push_chars(s);
    return true;
  }
  bool on_string(json::string_view s, std::size_t, json::error_code&) {
    stack_.push_string(s);
    return true;
  }
  bool on_number_part(json::string_view s, json::error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, json::string_view, json::error_code&) {
    number_.clear();
    stack_.push_int64(i);
    return true;
  }
  bool on_uint64(std::uint64_t u, json::string_view, json::error_code&) {
    number_.clear();
    stack_.push_uint64(u);
    return true;
  }
  bool on_double(double d, json::string_view s, json::error_code&) {
    number_.append(s.data(), s.size());
    double exact = 0;
    auto [end, err] = std::from_chars(number_.data(), number_.data() + number_.size(), exact);
    // Beyond the range of a double the stock value stands (an infinity,
    // refused below, or zero).
    if (err == std::errc() && end == number_.data() + number_.size()) d = exact;
    number_.clear();
    stack_.push_double(d);
    return true;
  }
  bool on_bool(bool b, json::error_code&) {
    stack_.push_bool(b);
    return true;
  }
  bool on_null(json::error_code&) {
    stack_.push_null();
    return true;
  }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }

 private:
  json::value_stack stack_;
  std::string number_;  // the text of a number given in parts
};

// parse reads one JSON text the way json::parse does, numbers read exactly.
json::value parse(std::string_view text, json::error_code& ec, const json::parse_options& opts) {
  unsigned char buffer[BOOST_JSON_STACK_BUFFER_SIZE];
  json::basic_parser<Builder> p(opts, buffer, sizeof buffer);
  std::size_t n = p.write_some(false, text.data(), text.size(), ec);
  if (!ec && n < text.size()) ec = json::error::extra_data;
  if (ec) return nullptr;
  return p.handler().release();
}

}  // namespace

std::string RepairText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inString = false;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      size_t n = utf8Length(text, i);
      if (n == 0) {
        out.append(kReplacement);
        ++i;
      } else {
        out.append(text.substr(i, n));
        i += n;
      }
      continue;
    }
    if (c == '"') {
      inString = !inString;
    } else if (inString && c == '\\' && i + 1 < text.size()) {
      long unit = escapedUnit(text, i);
      if (highSurrogate(unit) && lowSurrogate(escapedUnit(text, i + 6))) {
        out.append(text.substr(i, 12));
        i += 12;
        continue;
      }
      if (highSurrogate(unit) || lowSurrogate(unit)) {
        out.append("\\ufffd");
        i += 6;
        continue;
      }
      // Any other escape: its second character can be neither a quote that
      // ends the string nor the start of another escape.
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

json::value DecodeJSON(std::string_view text) {
  json::parse_options opts;
  opts.max_depth = kMaxJSONDepth;
  boost::system::error_code ec;
  json::value v = parse(text, ec, opts);
  if (ec && ec != json::error::too_deep) {
    // Bad bytes and lone surrogates are errors to the parser; repaired, the
    // text may read. Clean text is parsed once only.
    std::string repaired = RepairText(text);
    if (repaired != text) {
      ec.clear();
      v = parse(repaired, ec, opts);
    }
  }
  if (ec == json::error::too_deep) {
    throw Error("the answer nests arrays and objects deeper than " +
                std::to_string(kMaxJSONDepth) + " levels");
  }
  if (ec) throw Error(ec.message());
  if (!finite(v)) throw Error("the answer holds a number beyond the range of a 64-bit float");
  return v;
}

}  // namespace tr::client
