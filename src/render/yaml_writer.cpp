// The YAML writer: block style, four-space indentation. Texts are written
// plain when every common reader takes them back as that same text, and in
// double quotes otherwise.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <ostream>

#include "render/internal.h"
#include "render/render.h"

namespace tr::render {

namespace json = boost::json;

namespace {


bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Words that YAML 1.1 or 1.2 readers take as booleans, null, the merge key or
// the value key; compared ignoring letter case.
bool isReservedWord(std::string_view s) {
  static constexpr std::string_view kWords[] = {"y",   "n",    "yes",   "no",   "true", "false",
                                                "on",  "off",  "null",  "~",    "<<",   "="};
  // Most texts start with a letter no word starts with.
  switch (s.empty() ? '\0' : s.front()) {
    case 'y': case 'Y': case 'n': case 'N': case 't': case 'T': case 'f': case 'F':
    case 'o': case 'O': case '~': case '<': case '=':
      break;
    default:
      return false;
  }
  for (auto w : kWords)
    if (equalFoldASCII(s, w)) return true;
  return false;
}

bool allOf(std::string_view s, std::string_view allowed) {
  if (s.empty()) return false;
  for (char c : s)
    if (allowed.find(c) == std::string_view::npos) return false;
  return true;
}

// looksNumeric is true for every number form of YAML 1.1 and 1.2: decimal,
// octal, hexadecimal and binary integers, digit groups with _, sexagesimal
// numbers (1:20), floats with or without exponent, .inf and .nan. It errs on
// the side of quoting (1.2.3 counts as a number).
bool looksNumeric(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  if (s.empty()) return false;
  if (equalFoldASCII(s, ".inf") || equalFoldASCII(s, ".nan")) return true;
  if (s.size() > 2 && s[0] == '0') {
    std::string_view rest = s.substr(2);
    switch (s[1]) {
      case 'x': case 'X':
        if (allOf(rest, "0123456789abcdefABCDEF_")) return true;
        break;
      case 'o': case 'O':
        if (allOf(rest, "01234567_")) return true;
        break;
      case 'b': case 'B':
        if (allOf(rest, "01_")) return true;
        break;
      default:
        break;
    }
  }
  if (!detail::IsDigit(s[0]) && s[0] != '.') return false;
  size_t j = 0;
  bool digit = false;
  for (; j < s.size(); ++j) {
    char c = s[j];
    if (detail::IsDigit(c)) {
      digit = true;
    } else if (c != '_' && c != '.' && c != ':') {
      break;
    }
  }
  if (!digit) return false;
  if (j == s.size()) return true;
  if (s[j] != 'e' && s[j] != 'E') return false;
  ++j;
  if (j < s.size() && (s[j] == '-' || s[j] == '+')) ++j;
  if (j == s.size()) return false;
  for (; j < s.size(); ++j)
    if (!detail::IsDigit(s[j])) return false;
  return true;
}

// YAML 1.1 timestamps start with a four-digit year, a dash and a digit.
bool looksLikeDate(std::string_view s) {
  return s.size() >= 6 && detail::IsDigit(s[0]) && detail::IsDigit(s[1]) && detail::IsDigit(s[2]) && detail::IsDigit(s[3]) &&
         s[4] == '-' && detail::IsDigit(s[5]);
}

// Characters that a YAML text may only hold as an escape: controls (tab and
// line breaks included), DEL, the C1 controls, the line and paragraph
// separators, the byte order mark and the two non-characters U+FFFE and U+FFFF.
bool needsEscape(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 ||
         cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF;
}

bool needsQuotes(std::string_view s) {
  if (s.empty()) return true;
  static constexpr auto kIndicators = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : std::string_view("-?:,[]{}#&*!|>'\"%@`")) t[c] = true;
    return t;
  }();
  if (kIndicators[static_cast<unsigned char>(s.front())]) return true;
  if (s.front() == ' ' || s.back() == ' ' || s.back() == ':') return true;
  // The end-of-document marker.
  if (s.size() >= 3 && s[0] == '.' && s[1] == '.' && s[2] == '.') return true;
  // One pass: ": " and " #" start a mapping value and a comment; controls and
  // what is not UTF-8 need escapes.
  // kKind: 0 for printable ASCII but the colon and the blank, 1 for those
  // two, 2 for every other byte.
  static constexpr auto kKind = [] {
    std::array<std::uint8_t, 256> t{};
    for (int b = 0; b < 256; ++b) t[b] = b < 0x20 || b >= 0x7F ? 2 : b == ':' || b == ' ' ? 1 : 0;
    return t;
  }();
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    const std::uint8_t kind = kKind[b];
    if (kind == 0) {
      ++i;
      continue;
    }
    if (kind == 1) {
      if (i + 1 < s.size() && s[i + 1] == (b == ':' ? ' ' : '#')) return true;
      ++i;
      continue;
    }
    char32_t cp = 0;
    size_t n = detail::DecodeRune(s, i, &cp);
    if (n == 0 || needsEscape(cp)) return true;
    i += n;
  }
  // Only short texts can be reserved words, and only texts that start with a
  // digit, a sign or a point can read as numbers or dates.
  char c = s.front();
  if (s.size() <= 5 && isReservedWord(s)) return true;
  if (!detail::IsDigit(c) && c != '-' && c != '+' && c != '.') return false;
  return looksNumeric(s) || looksLikeDate(s);
}

// YAML limits a key written in the usual (implicit) form to 1024
// characters; counted in bytes, with room to spare, a longer one is written
// in the explicit form.
constexpr size_t kMaxImplicitKey = 1000;

// YamlWriter writes values as YAML.
class YamlWriter {
 public:
  // Writes to the end of out; with a sink, hands it the text as it grows
  // and leaves in out what was not handed over yet.
  YamlWriter(std::string& out, KeyOrder order, URLs urls, std::ostream* sink = nullptr)
      : order_(order), hide_(urls == URLs::Hidden), sink_(sink), out_(out) {}

  // write writes v as node does; everything it wrote is in out when it
  // returns.
  void write(const json::value& v, size_t indent, bool inlineStart) {
    node(v, indent, inlineStart);
    out_.flush();
  }

  // list writes the list of the values items point to, as node writes an
  // array of them at indent 0.
  void list(const std::vector<const json::value*>& items) {
    if (items.empty()) {
      out_.put("[]\n");
    } else {
      for (const json::value* e : items) element(*e, 0, false, false);
    }
    out_.flush();
  }

  // node writes v starting at the current position. With inlineStart the
  // position is right after "- " on a line already begun, so the first line of
  // a collection is not indented again.
  void node(const json::value& v, size_t indent, bool inlineStart) {
    if (v.is_object() && !v.get_object().empty()) {
      mapping(v, indent, inlineStart);
    } else if (v.is_array() && !v.get_array().empty()) {
      sequence(v, indent, inlineStart);
    } else {
      scalar(v);
      out_.put('\n');
    }
  }

 private:
  // spill hands what is written so far to the sink once it is large enough.
  void spill() {
    if (!sink_ || out_.size() < detail::kSpillBytes) return;
    std::string& text = out_.text();
    sink_->write(text.data(), static_cast<std::streamsize>(text.size()));
    text.clear();
  }

  static bool isBlock(const json::value& v) {
    return (v.is_object() && !v.get_object().empty()) || (v.is_array() && !v.get_array().empty());
  }

  void member(std::string_view key, const json::value& value, size_t indent, bool first, bool inlineStart) {
    if (!first || !inlineStart) out_.blanks(indent);
    const size_t keyStart = out_.size();
    text(key);
    if (out_.size() - keyStart > kMaxImplicitKey) {
      // Readers take a key this long only in the explicit form: "? key",
      // then ": value" on a line of its own.
      out_.text().insert(keyStart, "? ");
      out_.put('\n');
      out_.blanks(indent);
    }
    out_.put(':');
    if (isBlock(value)) {
      out_.put('\n');
      node(value, indent + 4, false);
    } else {
      out_.put(' ');
      scalar(value);
      out_.put('\n');
    }
    spill();
  }

  void mapping(const json::value& v, size_t indent, bool inlineStart) {
    bool first = true;
    auto each = [&](const json::key_value_pair& kv) {
      member(kv.key(), kv.value(), indent, first, inlineStart);
      first = false;
    };
    if (order_ == KeyOrder::Declared) {
      for (const auto& kv : v.get_object()) each(kv);
    } else {
      detail::SortedMembers(v.get_object(), each);
    }
  }

  void sequence(const json::value& a, size_t indent, bool inlineStart) {
    bool first = true;
    for (const json::value& e : a.get_array()) {
      element(e, indent, first, inlineStart);
      first = false;
    }
  }

  // element writes "- " and e, one element of a sequence at indent.
  void element(const json::value& e, size_t indent, bool first, bool inlineStart) {
    if (!first || !inlineStart) out_.blanks(indent);
    out_.put("- ");
    node(e, indent + 2, true);
    spill();
  }

  void scalar(const json::value& v) {
    switch (v.kind()) {
      case json::kind::null:
        out_.put("null");
        return;
      case json::kind::bool_:
        out_.put(v.get_bool() ? std::string_view("true") : std::string_view("false"));
        return;
      case json::kind::int64:
        out_.number(v.get_int64());
        return;
      case json::kind::uint64:
        out_.number(v.get_uint64());
        return;
      case json::kind::double_: {
        double d = v.get_double();
        if (std::isnan(d)) {
          out_.put(".nan");
        } else if (std::isinf(d)) {
          out_.put(d > 0 ? std::string_view(".inf") : std::string_view("-.inf"));
        } else {
          detail::AppendShortest(out_.text(), d, true);
        }
        return;
      }
      case json::kind::string:
        text(v.get_string());
        return;
      case json::kind::array:
        out_.put("[]");
        return;
      case json::kind::object:
        out_.put("{}");
        return;
    }
  }

  void text(std::string_view s) {
    if (hide_ && detail::MayHoldPassword(s)) {
      const std::string shown = HidePassword(s);
      if (shown != s) {
        plainOrQuoted(shown);
        return;
      }
    }
    plainOrQuoted(s);
  }

  void plainOrQuoted(std::string_view s) {
    if (!needsQuotes(s)) {
      out_.put(s);
      return;
    }
    out_.put('"');
    size_t run = 0;
    size_t i = 0;
    auto flush = [&] { out_.put(std::string_view(s.data() + run, i - run)); };
    while (i < s.size()) {
      auto b = static_cast<unsigned char>(s[i]);
      if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
        ++i;
        continue;
      }
      char32_t cp = 0;
      size_t n = b < 0x80 ? 1 : detail::DecodeRune(s, i, &cp);
      if (b < 0x80) cp = b;
      if (n != 0 && !needsEscape(cp) && cp != '"' && cp != '\\') {
        i += n;
        continue;
      }
      flush();
      if (n == 0) {
        // Not UTF-8: a YAML text cannot hold the byte, so it stands as U+FFFD.
        out_.put("\xEF\xBF\xBD");
        n = 1;
      } else {
        escape(cp);
      }
      run = i += n;
    }
    flush();
    out_.put('"');
  }

  void escape(char32_t cp) {
    switch (cp) {
      case '"': out_.put("\\\""); return;
      case '\\': out_.put("\\\\"); return;
      case 0: out_.put("\\0"); return;
      case '\a': out_.put("\\a"); return;
      case '\b': out_.put("\\b"); return;
      case '\t': out_.put("\\t"); return;
      case '\n': out_.put("\\n"); return;
      case '\v': out_.put("\\v"); return;
      case '\f': out_.put("\\f"); return;
      case '\r': out_.put("\\r"); return;
      case 0x1B: out_.put("\\e"); return;
      default: break;
    }
    if (cp <= 0xFF) {
      out_.put("\\x");
      detail::AppendHex(out_.text(), static_cast<uint32_t>(cp), 2);
    } else {
      out_.put("\\u");
      detail::AppendHex(out_.text(), static_cast<uint32_t>(cp), 4);
    }
  }

  KeyOrder order_;
  bool hide_;  // URLs::Hidden
  std::ostream* sink_;
  detail::Out out_;
};

}  // namespace

std::string WriteYAML(const json::value& v, KeyOrder order, URLs urls) {
  std::string out;
  YamlWriter w(out, order, urls);
  w.write(v, 0, false);
  return out;
}

namespace detail {

void StreamYAML(std::ostream& out, const json::value& v, KeyOrder order, URLs urls) {
  std::string rest;
  YamlWriter w(rest, order, urls, &out);
  w.write(v, 0, false);
  out.write(rest.data(), static_cast<std::streamsize>(rest.size()));
}

void StreamYAMLList(std::ostream& out, const std::vector<const json::value*>& items,
                    KeyOrder order, URLs urls) {
  std::string rest;
  YamlWriter w(rest, order, urls, &out);
  w.list(items);
  out.write(rest.data(), static_cast<std::streamsize>(rest.size()));
}

}  // namespace detail

}  // namespace tr::render
