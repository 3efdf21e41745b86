// Spans of time: reading "2h45m" and printing "1h30m0s".
#include <cstdint>

#include "base/error.h"
#include "render/internal.h"
#include "render/render.h"

namespace tr::render {

namespace {

constexpr uint64_t kLimit = uint64_t{1} << 63;  // the magnitude of the most negative span


// Nanoseconds per unit, or 0 for an unknown unit.
uint64_t unitNanos(std::string_view unit) {
  if (unit == "ns") return 1;
  if (unit == "us" || unit == "\u00B5s" || unit == "\u03BCs") return 1000;
  if (unit == "ms") return 1000000;
  if (unit == "s") return 1000000000;
  if (unit == "m") return 60ull * 1000000000;
  if (unit == "h") return 3600ull * 1000000000;
  return 0;
}

}  // namespace

// Reads an optional sign once, then each pass of the loop takes one number with its unit off the
// front of s and adds its nanoseconds to total. Units may repeat or come in any order. "2h45m"
// adds 7200000000000 and 2700000000000. Only a bare "0", signed or not, may go without a unit.
Duration ParseDuration(std::string_view text) {
  auto invalid = [&]() { return Error("invalid duration " + Quote(text)); };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration::zero();
  if (s.empty()) throw invalid();
  uint64_t total = 0;
  while (!s.empty()) {
    if (s[0] != '.' && !detail::IsDigit(s[0])) throw invalid();
    size_t i = 0;
    uint64_t whole = 0;
    for (; i < s.size() && detail::IsDigit(s[i]); ++i) {
      // Checked before multiplying, so that whole * 10 plus a digit cannot wrap; the check below
      // then catches a last digit that passes kLimit.
      if (whole > kLimit / 10) throw invalid();
      whole = whole * 10 + static_cast<uint64_t>(s[i] - '0');
      if (whole > kLimit) throw invalid();
    }
    bool hasWhole = i > 0;
    bool hasFraction = false;
    uint64_t fraction = 0;
    double scale = 1;
    if (i < s.size() && s[i] == '.') {
      ++i;
      bool full = false;  // digits past what 63 bits hold add nothing measurable
      for (; i < s.size() && detail::IsDigit(s[i]); ++i) {
        hasFraction = true;
        if (full) continue;
        if (fraction > (kLimit - 1) / 10) {
          full = true;
          continue;
        }
        uint64_t next = fraction * 10 + static_cast<uint64_t>(s[i] - '0');
        if (next > kLimit) {
          full = true;
          continue;
        }
        fraction = next;
        // Grows only with the digits kept, so fraction / scale stays the value read: ".50" gives
        // 50 and 100.
        scale *= 10;
      }
    }
    // A number may lack digits on one side of the dot, as in ".5s" or "5.s", but not on both.
    if (!hasWhole && !hasFraction) throw invalid();
    // The unit runs to the next digit or dot, so a space or a second sign becomes part of it and
    // makes it unknown, as does a missing unit.
    size_t unitStart = i;
    while (i < s.size() && s[i] != '.' && !detail::IsDigit(s[i])) ++i;
    uint64_t unit = unitNanos(s.substr(unitStart, i - unitStart));
    if (unit == 0) throw invalid();
    if (whole > kLimit / unit) throw invalid();
    whole *= unit;
    if (fraction > 0) {
      // For "1.5h", 5 * (3600000000000 / 10) adds 1800000000000; what is left below a nanosecond
      // is cut off.
      whole += static_cast<uint64_t>(static_cast<double>(fraction) * (static_cast<double>(unit) / scale));
      if (whole > kLimit) throw invalid();
    }
    total += whole;
    if (total > kLimit) throw invalid();
    s.remove_prefix(i);
  }
  if (negative) {
    // The magnitude 2^63 has no positive int64_t to negate, so this value is returned directly.
    if (total == kLimit) return Duration(INT64_MIN);
    return Duration(-static_cast<int64_t>(total));
  }
  if (total > kLimit - 1) throw invalid();
  return Duration(static_cast<int64_t>(total));
}

namespace {

// appendFraction writes "." and the digits of frac, a fraction of 10^prec,
// without trailing zeros; nothing when it is zero.
void appendFraction(std::string& out, uint64_t frac, int prec) {
  if (frac == 0) return;
  char digits[9];
  // Filled from the right, so leading zeros survive: 5 with prec 3 becomes ".005", and 500 becomes
  // ".5". The buffer limits prec to 9.
  for (int k = prec - 1; k >= 0; --k) {
    digits[k] = static_cast<char>('0' + frac % 10);
    frac /= 10;
  }
  int n = prec;
  while (n > 0 && digits[n - 1] == '0') --n;
  out.push_back('.');
  out.append(digits, static_cast<size_t>(n));
}

}  // namespace

std::string FormatDuration(Duration d) {
  int64_t count = d.count();
  if (count == 0) return "0s";
  // The magnitude as unsigned, which also holds the most negative span.
  uint64_t u = count < 0 ? uint64_t{0} - static_cast<uint64_t>(count) : static_cast<uint64_t>(count);
  std::string out;
  if (count < 0) out.push_back('-');
  // Below one second a single unit carries the whole value, so 1500000 prints as "1.5ms".
  if (u < 1000000000) {
    int prec = 0;
    const char* unit = "ns";
    if (u >= 1000000) {
      prec = 6;
      unit = "ms";
    } else if (u >= 1000) {
      prec = 3;
      unit = "\u00B5s";
    }
    uint64_t pow = 1;
    for (int k = 0; k < prec; ++k) pow *= 10;
    detail::AppendUint(out, u / pow);
    appendFraction(out, u % pow, prec);
    out.append(unit);
    return out;
  }
  uint64_t secs = u / 1000000000;
  uint64_t hours = secs / 3600;
  if (hours > 0) {
    detail::AppendUint(out, hours);
    out.push_back('h');
  }
  // Tests all the seconds, not the minutes left over, so an exact hour keeps its zero parts:
  // "1h0m0s".
  if (secs >= 60) {
    detail::AppendUint(out, secs / 60 % 60);
    out.push_back('m');
  }
  detail::AppendUint(out, secs % 60);
  appendFraction(out, u % 1000000000, 9);
  out.push_back('s');
  return out;
}

}  // namespace tr::render
