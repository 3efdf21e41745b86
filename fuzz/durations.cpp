// Fuzz target: the duration grammar and the retention window grammar.
//  - render::ParseDuration reads the input or throws tr::Error "invalid
//    duration ..."; a span it reads prints (FormatDuration) as a text that
//    reads back as the same span, and prints the same again.
//  - The first eight bytes taken as a span of nanoseconds print as a text
//    that reads back as that span: every span, the most negative included.
//  - cmd::parseWindow reads the input or throws tr::Error; a window it reads
//    is positive and finite, and its text (windowText) reads back as the same
//    window to within the one nanosecond that windowText cuts off by design.
//    A window too long for a span of nanoseconds (about 292 years, reachable
//    with the day suffix) shows as whole hours, a text for people that the
//    grammar cannot read back; it is only checked to be that form.
//  - windowText of the first eight bytes taken as a double never throws, and
//    shows "-" for zero, negative counts, NaN and infinity.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "checks.h"
#include "base/error.h"
#include "cmd/settings.h"
#include "render/render.h"

namespace {

using tr::render::Duration;

using tr::fuzz::check;
using tr::fuzz::fail;

// reads: the span a text the program printed stands for; failing is a fault.
Duration reads(const std::string& text) {
  try {
    return tr::render::ParseDuration(text);
  } catch (const tr::Error& e) {
    fail(e.what(), text);
  }
}

void checkSpan(Duration d) {
  std::string text = tr::render::FormatDuration(d);
  check(reads(text) == d, "a printed span reads back as another", text);
}

void checkDuration(std::string_view input) {
  Duration d{};
  try {
    d = tr::render::ParseDuration(input);
  } catch (const tr::Error& e) {
    check(e.message().rfind("invalid duration ", 0) == 0, "an unexpected duration error", e.message());
    return;
  }
  std::string text = tr::render::FormatDuration(d);
  check(reads(text) == d, "a read span prints as a text that reads back as another", text);
  check(tr::render::FormatDuration(reads(text)) == text, "a printed span prints differently again", text);
}

bool wholeHours(std::string_view text) {
  if (text.size() < 2 || text.back() != 'h') return false;
  for (char c : text.substr(0, text.size() - 1))
    if (c < '0' || c > '9') return false;
  return true;
}

void checkWindow(std::string_view input) {
  double seconds = 0;
  try {
    seconds = tr::cmd::parseWindow(input);
  } catch (const tr::Error&) {
    return;
  }
  check(seconds > 0 && std::isfinite(seconds), "a window that is not a positive number", input);
  std::string text = tr::cmd::windowText(seconds);
  check(text != "-", "a read window shows as none", input);
  if (seconds * 1e9 >= 9223372036854775808.0) {
    check(wholeHours(text), "a window beyond a span shows as something else than hours", text);
    return;
  }
  double again = 0;
  try {
    again = tr::cmd::parseWindow(text);
  } catch (const tr::Error& e) {
    fail(e.what(), text);
  }
  // Cut to whole nanoseconds, and the rounding of a double that large.
  const double slack = 1e-9 + seconds * 0x1p-50;
  check(std::fabs(again - seconds) <= slack, "a window's text reads back as another window", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  checkDuration(input);
  checkWindow(input);
  if (size >= 8) {
    std::int64_t count = 0;
    std::memcpy(&count, data, sizeof count);
    checkSpan(Duration(count));
    double seconds = 0;
    std::memcpy(&seconds, data, sizeof seconds);
    std::string text = tr::cmd::windowText(seconds);
    if (!(seconds > 0) || std::isinf(seconds)) check(text == "-", "a window of none shows otherwise", text);
  }
  return 0;
}
