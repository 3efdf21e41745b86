/*
 * Converts between code points and UTF-8, and appends numbers as text to a string the caller owns.
 * The functions keep no state between calls and leave what the string already holds in place.
 * Floating-point output starts from the shortest digits that read back as the same double;
 * AppendShortest hands zero and mid-sized values to AppendFixed and lays out the rest with an
 * exponent. Both look for the 'e' of the scientific form, so they need a finite number.
 */
#include "render/internal.h"

#include <charconv>
#include <cmath>
#include <utf8proc.h>

namespace tr::render::detail {

// Returns the number of bytes the code point takes, or 0 for malformed UTF-8, in which case *cp is
// left unset. The index i must lie inside s.
size_t DecodeRune(std::string_view s, size_t i, char32_t* cp) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    *cp = b;
    return 1;
  }
  utf8proc_int32_t c = 0;
  utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                        static_cast<utf8proc_ssize_t>(s.size() - i), &c);
  if (n <= 0 || c < 0) return 0;
  *cp = static_cast<char32_t>(c);
  return static_cast<size_t>(n);
}

// The lead byte carries the length and the top bits, each later byte six more: U+00E9 becomes C3
// A9. The range of cp is not checked.
void AppendRune(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Writes exactly the given number of digits, highest first: 0x1F with 4 gives "001f". Higher bits
// are dropped, and digits may be at most 8.
void AppendHex(std::string& out, uint32_t v, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(v >> shift) & 0xF]);
}

void AppendInt(std::string& out, int64_t v) {
  // The longest 64-bit value takes 20 characters, sign included, so the conversion cannot run out
  // of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void AppendUint(std::string& out, uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void AppendFixed(std::string& out, double d) {
  // The shortest digits come from the scientific form; they are then laid out
  // without exponent, so large numbers end in zeros (1.2345678901234568e+20
  // prints 123456789012345680000, not the exact binary value).
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
  size_t e = text.find('e');
  int exp = 0;
  // from_chars accepts a minus sign but no plus, so a '+' is stepped over.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exp);
  std::string_view mantissa = text.substr(0, e);
  if (mantissa.front() == '-') {
    out.push_back('-');
    mantissa.remove_prefix(1);
  }
  char digits[24];
  size_t n = 0;
  for (char c : mantissa)
    if (c != '.') digits[n++] = c;
  // The decimal point goes after the first exp+1 digits.
  long point = exp + 1;
  // 1.5e-3 has point -2, giving "0.", two zeros and "15"; 1.2345e+2 has point 3, giving "123.45".
  if (point <= 0) {
    out.append("0.");
    out.append(static_cast<size_t>(-point), '0');
    out.append(digits, n);
  } else if (static_cast<size_t>(point) >= n) {
    out.append(digits, n);
    out.append(static_cast<size_t>(point) - n, '0');
  } else {
    out.append(digits, static_cast<size_t>(point));
    out.push_back('.');
    out.append(digits + point, n - static_cast<size_t>(point));
  }
}

void AppendShortest(std::string& out, double d, bool yamlExponent) {
  double a = std::fabs(d);
  if (a == 0 || (a >= 1e-6 && a < 1e21)) {
    AppendFixed(out, d);
    return;
  }
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
  size_t e = text.find('e');
  std::string_view mantissa = text.substr(0, e);
  char sign = text[e + 1];
  // The exponent comes with at least two digits; dropping its leading zeros turns "1e-07" into
  // "1e-7", or "1.0e-7" with yamlExponent.
  std::string_view digits = text.substr(e + 2);
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  out.append(mantissa);
  if (yamlExponent && mantissa.find('.') == std::string_view::npos) out.append(".0");
  out.push_back('e');
  out.push_back(sign);
  out.append(digits);
}

}  // namespace tr::render::detail
