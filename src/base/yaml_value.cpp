#include "base/yaml_value.h"

#include <yaml-cpp/yaml.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "base/error.h"

namespace tr::yaml {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isOctal(char c) { return c >= '0' && c <= '7'; }
bool isHex(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hexDigit(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

template <typename Pred>
bool allOf(std::string_view s, Pred p) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!p(c)) return false;
  }
  return true;
}

// nearestDouble: the double nearest to the value of digits in base 8, 10 or
// 16, rounded once (strtod reads decimal and hexadecimal exactly; octal
// digits are rewritten as the hexadecimal digits of the same value).
double nearestDouble(std::string_view digits, int base) {
  std::string text;
  if (base == 10) {
    text = digits;
  } else if (base == 16) {
    text = "0x" + std::string(digits);
  } else {
    // Three bits per octal digit, regrouped four at a time from the right.
    std::string bits;
    for (char c : digits) {
      int v = c - '0';
      for (int shift = 2; shift >= 0; --shift) bits.push_back(static_cast<char>('0' + ((v >> shift) & 1)));
    }
    bits.insert(0, (4 - bits.size() % 4) % 4, '0');
    text = "0x";
    for (std::size_t i = 0; i < bits.size(); i += 4) {
      int nibble = (bits[i] - '0') << 3 | (bits[i + 1] - '0') << 2 | (bits[i + 2] - '0') << 1 | (bits[i + 3] - '0');
      text.push_back("0123456789abcdef"[nibble]);
    }
  }
  return std::strtod(text.c_str(), nullptr);
}

// unsignedValue: digits in base, as an exact 64-bit integer when it fits,
// else as the nearest floating-point number.
boost::json::value unsignedValue(std::string_view digits, int base, bool negative) {
  std::uint64_t n = 0;
  bool exact = true;
  for (char c : digits) {
    int v = hexDigit(c);
    if (n > (std::numeric_limits<std::uint64_t>::max() - v) / base) {
      exact = false;
      break;
    }
    n = n * base + v;
  }
  if (!exact) {
    double d = nearestDouble(digits, base);
    return negative ? -d : d;
  }
  if (negative) {
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (n > kMinMagnitude) return -static_cast<double>(n);
    if (n == kMinMagnitude) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(n);
  }
  if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(n);
  }
  return n;
}

// isFloat: [-+]? ( \.[0-9]+ | [0-9]+ ( \.[0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
bool isFloat(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  std::size_t intDigits = 0, fracDigits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++intDigits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i, ++fracDigits;
    if (intDigits == 0 && fracDigits == 0) return false;
  } else if (intDigits == 0) {
    return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t expDigits = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  return i == s.size();
}

}  // namespace

boost::json::value ResolvePlain(std::string_view s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return nullptr;
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;

  if (s.size() > 2 && s[0] == '0' && s[1] == 'o' && allOf(s.substr(2), isOctal)) {
    return unsignedValue(s.substr(2), 8, false);
  }
  if (s.size() > 2 && s[0] == '0' && s[1] == 'x' && allOf(s.substr(2), isHex)) {
    return unsignedValue(s.substr(2), 16, false);
  }
  {
    bool negative = s[0] == '-';
    std::string_view digits = (s[0] == '-' || s[0] == '+') ? s.substr(1) : s;
    if (allOf(digits, isDigit)) return unsignedValue(digits, 10, negative);
  }

  std::string_view unsignedPart = (s[0] == '-' || s[0] == '+') ? s.substr(1) : s;
  if (unsignedPart == ".inf" || unsignedPart == ".Inf" || unsignedPart == ".INF") {
    return s[0] == '-' ? -std::numeric_limits<double>::infinity()
                       : std::numeric_limits<double>::infinity();
  }
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::numeric_limits<double>::quiet_NaN();
  // The nearest double, as strtod rounds: beyond the range of a double that
  // is an infinity, below it zero or the nearest subnormal.
  if (isFloat(s)) return std::strtod(std::string(s).c_str(), nullptr);
  return boost::json::string(s);
}

std::string Where(const YAML::Node& node) {
  YAML::Mark m = node.Mark();
  if (m.is_null()) return "";
  return "line " + std::to_string(m.line + 1) + ", column " + std::to_string(m.column + 1) + ": ";
}

namespace {

// A scalar is taken as written when it was quoted ("!" is the reader's tag for
// a non-plain scalar) or tagged as a text.
bool literal(const YAML::Node& node) {
  const std::string& tag = node.Tag();
  return tag == "!" || tag == "tag:yaml.org,2002:str";
}

}  // namespace

bool IsText(const YAML::Node& node) {
  if (!node.IsScalar()) return false;
  return literal(node) || ResolvePlain(node.Scalar()).is_string();
}

namespace {

// convert is ToJSON below a depth, drawing every value it makes from budget.
// An alias is a second road to the node it names, so a document can hold
// itself (a cycle) or repeat one node exponentially often; both end at the
// limits instead of the stack or the memory.
// shared says whether the budget spans more than this one conversion, which
// the message then says.
boost::json::value convert(const YAML::Node& node, std::size_t depth, std::size_t& budget,
                           bool shared) {
  if (budget == 0) {
    throw Error(Where(node) + (shared ? "the manifests hold more than " : "the document holds more than ") +
                std::to_string(kMaxValues) + (shared ? " values in all" : " values"));
  }
  --budget;
  switch (node.Type()) {
    case YAML::NodeType::Undefined:
    case YAML::NodeType::Null:
      return nullptr;
    case YAML::NodeType::Scalar:
      if (literal(node)) return boost::json::string(node.Scalar());
      return ResolvePlain(node.Scalar());
    case YAML::NodeType::Sequence:
    case YAML::NodeType::Map:
      break;
  }
  if (depth >= kMaxDepth) {
    throw Error(Where(node) + "mappings and lists nest deeper than " + std::to_string(kMaxDepth) +
                " levels");
  }
  if (node.IsSequence()) {
    boost::json::array list;
    for (const YAML::Node& item : node) list.push_back(convert(item, depth + 1, budget, shared));
    return list;
  }
  boost::json::object obj;
  for (const auto& entry : node) {
    const YAML::Node& key = entry.first;
    if (!key.IsScalar() && !key.IsNull()) {
      throw Error(Where(key) + "a mapping key must be a scalar, not a " +
                  (key.IsMap() ? "mapping" : "list"));
    }
    obj[key.IsNull() ? std::string() : key.Scalar()] = convert(entry.second, depth + 1, budget, shared);
  }
  return obj;
}

}  // namespace

boost::json::value ToJSON(const YAML::Node& node) {
  std::size_t budget = kMaxValues;
  return convert(node, 0, budget, false);
}

boost::json::value ToJSON(const YAML::Node& node, ValueBudget& budget) {
  return convert(node, 0, budget.left, true);
}

}  // namespace tr::yaml
