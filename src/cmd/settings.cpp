// settings view and settings set: how long the platform keeps metric samples,
// log lines and gateway requests, with the collection interval, the ceiling
// and the storage in use.
#include "cmd/settings.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>

#include "base/error.h"
#include "base/strings.h"
#include "render/render.h"

namespace tr::cmd {

namespace json = boost::json;

std::string windowText(double seconds) {
  if (!(seconds > 0) || std::isinf(seconds)) return "-";
  // 2^63 nanoseconds: the first count a signed 64-bit span cannot hold.
  constexpr double kSpanLimit = 9223372036854775808.0;
  double nanos = seconds * 1e9;
  if (nanos >= kSpanLimit) return render::Number(std::floor(seconds / 3600)) + "h";
  return render::FormatDuration(render::Duration(static_cast<int64_t>(nanos)));
}

double parseWindow(std::string_view typed) {
  std::string text = ToLowerASCII(TrimSpace(typed));
  double factor = 1;
  if (!text.empty() && text.back() == 'd') {
    text.back() = 'h';
    factor = 24;
  }
  render::Duration span;
  try {
    span = render::ParseDuration(text);
  } catch (const Error&) {
    throw Error(render::Quote(typed) + " is not a duration; use 30m, 6h, or 7d");
  }
  // Whole and fractional seconds apart, so that long spans keep their fraction.
  constexpr int64_t kNanos = 1000000000;
  double seconds = (static_cast<double>(span.count() / kNanos) +
                    static_cast<double>(span.count() % kNanos) / kNanos) *
                   factor;
  if (!(seconds > 0)) throw Error("retention must be a positive duration");
  return seconds;
}

std::string bytesText(int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  constexpr const char* kUnits = "KMGTPE";
  int unit = 0;
  double divisor = 1024;
  for (int64_t shifted = bytes >> 10; shifted >= 1024; shifted >>= 10) {
    divisor *= 1024;
    ++unit;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f %ciB", static_cast<double>(bytes) / divisor, kUnits[unit]);
  return buf;
}

}  // namespace tr::cmd
