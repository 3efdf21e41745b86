// Fuzz target: the manifest reader and the typing of plain YAML scalars.
//  - parseDocuments takes any input without a crash and throws nothing but
//    tr::Error; so does checkDocument on each document it returns, and a
//    document that passes holds only finite numbers and UTF-8 text.
//  - The whole input, taken as one plain scalar, types consistently
//    (yaml::ResolvePlain): a text is the input itself; an integer is the
//    exact value of its digits; a floating-point number is the double
//    nearest to what is written (as strtod reads it).
//  - What the scalar types as survives the YAML writer: written as a
//    document value, loaded with yaml-cpp and typed again, it is the same
//    value; and the input as a text (when it is UTF-8) reads back as that
//    text, which is what the writer's quoting promises.
#include <yaml-cpp/yaml.h>

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "checks.h"
#include "base/error.h"
#include "base/yaml_value.h"
#include "resource/manifest.h"
#include "resource/plan.h"
#include "render/render.h"

namespace {

namespace json = boost::json;

using tr::fuzz::check;
using tr::fuzz::fail;
using tr::fuzz::validUTF8;

// nearest: the double strtod reads from the scalar's number text; 0o octal
// digits are first rewritten as the hexadecimal digits of the same value.
double nearest(std::string_view s) {
  std::string text(s);
  if (s.substr(0, 2) == "0o") {
    std::string bits;
    for (char c : s.substr(2)) {
      int d = c - '0';
      bits += {static_cast<char>('0' + (d >> 2 & 1)), static_cast<char>('0' + (d >> 1 & 1)),
               static_cast<char>('0' + (d & 1))};
    }
    while (bits.size() % 4 != 0) bits.insert(bits.begin(), '0');
    text = "0x";
    for (size_t i = 0; i < bits.size(); i += 4) {
      int nibble = (bits[i] - '0') * 8 + (bits[i + 1] - '0') * 4 + (bits[i + 2] - '0') * 2 + (bits[i + 3] - '0');
      text.push_back("0123456789abcdef"[nibble]);
    }
  }
  return std::strtod(text.c_str(), nullptr);
}

// sameDouble: equal, NaN equal to NaN, and zeros of the same sign.
bool sameDouble(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

bool isNumber(const json::value& v) { return v.is_int64() || v.is_uint64() || v.is_double(); }

// The value of a number, exactly: a long double holds every 64-bit integer
// and every double.
long double numberOf(const json::value& v) {
  if (v.is_int64()) return static_cast<long double>(v.get_int64());
  if (v.is_uint64()) return static_cast<long double>(v.get_uint64());
  return static_cast<long double>(v.get_double());
}

// sameTyped: the same value. Integers compare exactly; a double equals a
// number that reads as the same double (NaN matching NaN), since the writer
// prints a double in its shortest form and a whole one without a fraction,
// which reads back as an integer.
bool sameTyped(const json::value& a, const json::value& b) {
  if (isNumber(a) || isNumber(b)) {
    if (!isNumber(a) || !isNumber(b)) return false;
    if (!a.is_double() && !b.is_double()) return numberOf(a) == numberOf(b);
    double x = static_cast<double>(numberOf(a)), y = static_cast<double>(numberOf(b));
    if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
    return x == y;
  }
  return a.kind() == b.kind() && a == b;
}

json::value throughWriter(const json::value& v) {
  json::object doc{{"v", v}};
  std::string text = tr::render::WriteYAML(doc, tr::render::KeyOrder::Sorted, tr::render::URLs::Exact);
  try {
    YAML::Node node = YAML::Load(text);
    const json::value back = tr::yaml::ToJSON(node);
    const json::value* got = back.is_object() ? back.get_object().if_contains("v") : nullptr;
    check(got != nullptr, "the written document lost its key", text);
    return *got;
  } catch (const YAML::Exception& e) {
    fail(e.what(), text);
  }
}

void checkScalar(std::string_view s) {
  const json::value typed = tr::yaml::ResolvePlain(s);
  switch (typed.kind()) {
    case json::kind::string:
      check(typed.get_string() == s, "a text types as another text", s);
      break;
    case json::kind::int64:
    case json::kind::uint64: {
      std::string_view digits = s;
      if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
      int base = 10;
      if (digits.substr(0, 2) == "0x") base = 16, digits.remove_prefix(2);
      if (digits.substr(0, 2) == "0o") base = 8, digits.remove_prefix(2);
      if (typed.is_int64()) {
        std::int64_t want = 0;
        auto r = std::from_chars(digits.data(), digits.data() + digits.size(), want, base);
        check(r.ec == std::errc() && r.ptr == digits.data() + digits.size() && want == typed.get_int64(),
              "an integer types as another value", s);
      } else {
        std::uint64_t want = 0;
        auto r = std::from_chars(digits.data(), digits.data() + digits.size(), want, base);
        check(r.ec == std::errc() && r.ptr == digits.data() + digits.size() && want == typed.get_uint64() &&
                  want > static_cast<std::uint64_t>(INT64_MAX),
              "an integer types as another value", s);
      }
      break;
    }
    case json::kind::double_: {
      double d = typed.get_double();
      if (!std::isnan(d) && !std::isinf(d)) {
        check(sameDouble(d, nearest(s)), "a number types as another double than the nearest", s);
      }
      break;
    }
    default:
      break;
  }
  // Texts go through the writer below, and only when they are UTF-8: the
  // writer writes any other byte as U+FFFD, as YAML cannot hold it.
  if (!typed.is_string()) {
    check(sameTyped(throughWriter(typed), typed), "a typed scalar changes through the YAML writer", s);
  }
  if (validUTF8(s)) {
    json::value text = json::string(s);
    check(sameTyped(throughWriter(text), text), "a text changes through the YAML writer", s);
  }
}

// checkSendable: v holds only finite numbers and UTF-8 texts and keys.
void checkSendable(const json::value& v, std::string_view input) {
  switch (v.kind()) {
    case json::kind::double_:
      check(std::isfinite(v.get_double()), "a checked document holds NaN or an infinity", input);
      return;
    case json::kind::string:
      check(validUTF8(v.get_string()), "a checked document holds text that is not UTF-8", input);
      return;
    case json::kind::array:
      for (const auto& item : v.get_array()) checkSendable(item, input);
      return;
    case json::kind::object:
      for (const auto& entry : v.get_object()) {
        check(validUTF8(entry.key()), "a checked document holds a key that is not UTF-8", input);
        checkSendable(entry.value(), input);
      }
      return;
    default:
      return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  try {
    for (const tr::resource::Document& doc : tr::resource::parseDocuments(input)) {
      try {
        tr::resource::checkDocument(doc);
      } catch (const tr::Error&) {
        continue;  // refused before any request
      }
      // What passes the checks can be sent: JSON holds every value.
      checkSendable(json::value(doc.spec), input);
      for (const auto* texts : {&doc.data, &doc.credentials}) {
        for (const auto& [key, value] : *texts) {
          check(validUTF8(key) && validUTF8(value), "a checked document holds text that is not UTF-8", input);
        }
      }
      check(validUTF8(doc.metadata.name), "a checked document's name is not UTF-8", input);
    }
  } catch (const tr::Error&) {
    // refused with a message: the reader's business
  } catch (const std::exception& e) {
    fail(e.what(), input);
  }
  try {
    checkScalar(input);
  } catch (const std::exception& e) {
    fail(e.what(), input);
  }
  return 0;
}
