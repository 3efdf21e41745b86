/*
 * Trims, folds, splits, joins and checks text held as bytes, using utf8proc where whole code
 * points matter. The functions keep no state, and all but TrimSpace return values of their own;
 * TrimSpace returns a view into its argument, which must outlive it. EqualFold rests on FoldCase,
 * and first on TrimSpace.
 */
#include "base/strings.h"

#include <utf8proc.h>

namespace tr {

namespace {
// Compares fixed characters, so the locale has no say and bytes above 0x7F are never taken for
// space.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
}  // namespace

std::string first(std::initializer_list<std::string_view> texts) {
  for (std::string_view t : texts) {
    std::string_view trimmed = TrimSpace(t);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return "";
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Bytes of multi-byte UTF-8 characters lie outside A to Z and pass unchanged, so valid text stays
// valid.
std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ToUpperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string FoldCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    unsigned char b = *p;
    if (b < 0x80) {  // fast path for ASCII
      out.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b));
      ++p;
      --left;
      continue;
    }
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    // Going on by a single byte lets decoding pick up again at the next valid character.
    if (n <= 0) {  // invalid byte: keep it as it is
      out.push_back(static_cast<char>(b));
      ++p;
      --left;
      continue;
    }
    // Simple folding: the lower case of the upper case maps every member of a
    // case orbit (k, K, KELVIN SIGN) to one code point without expanding ß.
    utf8proc_int32_t folded = utf8proc_tolower(utf8proc_toupper(cp));
    // Four bytes are the longest UTF-8 form of a code point.
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t m = utf8proc_encode_char(folded, buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(m));
    p += n;
    left -= n;
  }
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  // Spares identical texts the two allocations of folding.
  if (a == b) return true;
  return FoldCase(a) == FoldCase(b);
}

// Gives one part more than there are separators, empty ones included: "a,,b," cut at commas gives
// "a", "", "b" and "", and an empty s gives one empty part.
std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.emplace_back(s.substr(start));
      return parts;
    }
    parts.emplace_back(s.substr(start, at - start));
    start = at + 1;
  }
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  // substr stops at the end of s, so a shorter s compares unequal instead of throwing.
  return s.substr(0, prefix.size()) == prefix;
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    // Continues after the inserted text, so replacing "a" by "aa" ends: "aa" becomes "aaaa".
    at += to.size();
  }
  return text;
}

bool ValidUTF8(std::string_view s) {
  auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    if (*p < 0x80) {
      ++p;
      --left;
      continue;
    }
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    // Stops at the first sequence utf8proc cannot decode; an empty text is valid.
    if (n <= 0) return false;
    p += n;
    left -= n;
  }
  return true;
}

}  // namespace tr
