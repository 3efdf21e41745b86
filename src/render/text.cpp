// The text form of single values: cells, fields, quoting.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utf8proc.h>

#include "base/error.h"
#include "base/strings.h"
#include "render/internal.h"
#include "render/render.h"

namespace tr::render {

namespace json = boost::json;

// Turns JSON values into display text, finds record fields by dotted path, and escapes or masks
// strings before they are shown. Text relies on appendText, which recurses through arrays and
// hands objects to WriteJSON; Field runs At first, so a missing path and a null both end as the
// empty text. Quote and Visible walk a string with DecodeRune but differ in what they escape.
// HidePassword asks HasPassword whether a URL needs masking and leaves the cutting to RedactURL.
std::string Number(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  std::string out;
  detail::AppendFixed(out, d);
  return out;
}

namespace {

// Appends to out so that nested arrays share one buffer. Nesting does not show, and a null still
// takes its place: [1,[2,3]] gives "1,2,3" and [1,null,2] gives "1,,2".
void appendText(std::string& out, const json::value& v) {
  switch (v.kind()) {
    case json::kind::null:
      return;
    case json::kind::string:
      out.append(v.get_string().data(), v.get_string().size());
      return;
    case json::kind::bool_:
      out.append(v.get_bool() ? "yes" : "no");
      return;
    case json::kind::int64:
      detail::AppendInt(out, v.get_int64());
      return;
    case json::kind::uint64:
      detail::AppendUint(out, v.get_uint64());
      return;
    case json::kind::double_:
      out.append(Number(v.get_double()));
      return;
    case json::kind::array: {
      // A flag is needed because out may already hold text from an outer array, or still be empty
      // after a null element.
      bool first = true;
      for (const auto& e : v.get_array()) {
        if (!first) out.push_back(',');
        first = false;
        appendText(out, e);
      }
      return;
    }
    case json::kind::object:
      // An object that cannot be written (a number that is not finite) reads
      // as the empty text.
      try {
        // WriteJSON builds its whole string before append runs, so a throw leaves out as it was.
        out.append(WriteJSON(v, KeyOrder::Sorted, false));
      } catch (const Error&) {
      }
      return;
  }
}

}  // namespace

// A string is returned as a view into v, without a copy; for other kinds the view points into
// spare. The result is therefore good only while both v and spare live unchanged.
std::string_view TextOf(const json::value& v, std::string& spare) {
  if (const json::string* s = v.if_string()) return *s;
  spare = Text(v);
  return spare;
}

std::string Text(const json::value& v) {
  std::string out;
  appendText(out, v);
  return out;
}

namespace {

// member: the value of key in o, or null. A small object (a record as a
// listing keeps it) is searched in order, which costs less than the hash.
const json::value* member(const json::object& o, std::string_view key) {
  if (o.size() > 8) {
    auto it = o.find(key);
    return it == o.end() ? nullptr : &it->value();
  }
  for (const auto& kv : o) {
    const json::string_view k = kv.key();
    if (k.size() != key.size()) continue;
    // The sizes are equal here, so an empty key is a match already, and testing it first keeps
    // k[0] from being read on an empty text.
    if (key.empty() || (k[0] == key[0] && std::memcmp(k.data(), key.data(), key.size()) == 0)) {
      return &kv.value();
    }
  }
  return nullptr;
}

}  // namespace

// Follows one object per path segment: "a.b" takes member a, which must be an object, then its
// member b. A key that itself holds a dot cannot be reached. The result refers into record, or to
// a shared null when a step fails, so callers cannot tell a missing member from a null one.
const json::value& At(const json::object& record, std::string_view dottedPath) {
  static const json::value null;
  const json::object* obj = &record;
  while (true) {
    auto dot = dottedPath.find('.');
    // Without a dot left, dot is npos and substr takes the whole remainder as the last segment.
    const json::value* v = member(*obj, dottedPath.substr(0, dot));
    if (!v) return null;
    if (dot == std::string_view::npos) return *v;
    obj = v->if_object();
    // A scalar or an array in the middle of the path ends the search; segments do not index
    // arrays.
    if (!obj) return null;
    dottedPath.remove_prefix(dot + 1);
  }
}

std::string Field(const json::object& record, std::string_view dottedPath) {
  return Text(At(record, dottedPath));
}

std::string Field(const json::value& record, std::string_view dottedPath) {
  const json::object* o = record.if_object();
  return o ? Field(*o, dottedPath) : std::string();
}

// Trimming serves the test only: a text that is not blank comes back with its outer spaces.
std::string Dash(std::string_view s) {
  if (TrimSpace(s).empty()) return "-";
  return std::string(s);
}

// The keys are copied, so the result may outlive o. The order is by bytes, which puts "B" before
// "a".
std::vector<std::string> SortedKeys(const json::object& o) {
  std::vector<std::string> keys;
  keys.reserve(o.size());
  for (const auto& kv : o) keys.emplace_back(kv.key());
  std::sort(keys.begin(), keys.end());
  return keys;
}

namespace {

// Printable as in a terminal: letters, marks, numbers, punctuation, symbols
// and the ASCII blank; every other space, control and format character and
// unassigned or private code points are escaped.
bool isPrintable(char32_t cp) {
  if (cp == ' ') return true;
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  // This relies on the order of the utf8proc enumeration: unassigned comes before LU, and
  // separators, controls, format, surrogate and private use come after SO. The ASCII blank is a
  // separator too, hence its own test above.
  return cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_SO;
}

}  // namespace

// Returns s in double quotes with escapes; valid printable characters beyond ASCII keep their own
// bytes.
std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    char32_t cp = 0;
    size_t n = detail::DecodeRune(s, i, &cp);
    if (n == 0) {  // a byte that is not valid UTF-8
      out.append("\\x");
      detail::AppendHex(out, b, 2);
      ++i;
      continue;
    }
    // Advanced before the switch, because each continue in it goes on with the outer loop. The
    // copy of a printable character below must therefore step back to i - n.
    i += n;
    switch (cp) {
      case '"': out.append("\\\""); continue;
      case '\\': out.append("\\\\"); continue;
      case '\a': out.append("\\a"); continue;
      case '\b': out.append("\\b"); continue;
      case '\f': out.append("\\f"); continue;
      case '\n': out.append("\\n"); continue;
      case '\r': out.append("\\r"); continue;
      case '\t': out.append("\\t"); continue;
      case '\v': out.append("\\v"); continue;
      default: break;
    }
    if (cp < 0x20 || cp == 0x7F) {
      out.append("\\x");
      detail::AppendHex(out, static_cast<uint32_t>(cp), 2);
    } else if (isPrintable(cp)) {
      out.append(s.substr(i - n, n));
    } else if (cp < 0x10000) {
      out.append("\\u");
      detail::AppendHex(out, static_cast<uint32_t>(cp), 4);
    } else {
      out.append("\\U");
      detail::AppendHex(out, static_cast<uint32_t>(cp), 8);
    }
  }
  out.push_back('"');
  return out;
}

// True for printable ASCII alone: a tab, a line feed, DEL or a byte from 0x80 up makes it false.
// The empty text is plain.
bool PlainText(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b >= 0x7F) return false;
  }
  return true;
}

// Unlike Quote, adds no quotes and leaves backslashes and quote characters as they are, so the
// result is for display and not for reading back.
std::string Visible(std::string_view s, bool keepLineFeeds) {
  auto plain = [&](unsigned char b) {
    return (b >= 0x20 && b < 0x7F) || (b == '\n' && keepLineFeeds);
  };
  size_t i = 0;
  while (i < s.size() && plain(static_cast<unsigned char>(s[i]))) ++i;
  // A text with nothing to escape is copied whole after one scan; otherwise the loop below resumes
  // at the first byte that is not plain.
  if (i == s.size()) return std::string(s);

  std::string out(s.substr(0, i));
  out.reserve(s.size() + 16);
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (plain(b)) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    // Only ASCII controls and DEL get here, a line feed only if keepLineFeeds is false.
    if (b < 0x80) {
      switch (b) {
        case '\t': out.append("\\t"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        default:
          out.append("\\x");
          detail::AppendHex(out, b, 2);
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    size_t n = detail::DecodeRune(s, i, &cp);
    if (n == 0) {  // not UTF-8: a terminal in another encoding may read it as a control
      out.append("\\x");
      detail::AppendHex(out, b, 2);
      // Just one byte is skipped, so decoding starts afresh at the next one.
      ++i;
    } else if (cp <= 0x9F) {  // C1 controls
      out.append("\\u");
      detail::AppendHex(out, static_cast<uint32_t>(cp), 4);
      i += n;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

bool HasPassword(std::string_view url) {
  const size_t sep = url.find("://");
  // One of these characters before "://" means the separator belongs to a path, query or user
  // part, not to a leading scheme.
  if (sep == std::string_view::npos || url.substr(0, sep).find_first_of("/?#@") != std::string_view::npos) {
    return false;
  }
  std::string_view rest = url.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // The last @ ends the user part, so a password may itself contain one.
  const size_t at = rest.rfind('@');
  // The colon must stand before the @. A port, as in "h:80", does not count, nor does a user name
  // alone.
  return at != std::string_view::npos && rest.substr(0, at).find(':') != std::string_view::npos;
}

// A URL with only a user name stays whole here, whereas RedactURL would mask that name too.
std::string HidePassword(std::string_view url) {
  return HasPassword(url) ? RedactURL(url) : std::string(url);
}

std::string RedactURL(std::string_view url) {
  // The authority starts after "scheme://", or after "//", or at the start of
  // a text without either, and ends at the first "/", "?" or "#".
  size_t start = 0;
  const size_t sep = url.find("://");
  if (sep != std::string_view::npos &&
      url.substr(0, sep).find_first_of("/?#@") == std::string_view::npos) {
    start = sep + 3;
  } else if (url.substr(0, 2) == "//") {
    start = 2;
  }
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  // The search stops at end, so an @ in a path or query is ignored. The position found is relative
  // to start, which is why start is added back below.
  size_t at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  // The whole user part is replaced and the @ kept: "u:p@h/x" has start 0 and at 3, giving
  // "***@h/x".
  return std::string(url.substr(0, start)) + "***" + std::string(url.substr(start + at));
}

}  // namespace tr::render
