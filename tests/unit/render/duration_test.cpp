// Spans of time in both directions.
#include <gtest/gtest.h>

#include <limits>

#include "base/error.h"
#include "render/render.h"

namespace tr::render {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Both limits are signed 64-bit counts of nanoseconds, so kMin lies one nanosecond further from
// zero than kMax. Digits read as a positive count and negated afterwards would not fit for kMin.
constexpr Duration kMax = Duration::max();
constexpr Duration kMin = Duration::min();

// Terms add up and a unit may repeat: 30s30s is 60s. One sign in front covers the whole text, so
// -1m30s is -(60 + 30) = -90s. Of the bare numbers, only zero does without a unit.
TEST(RenderParseDuration, ReadsTheGrammar) {
  struct Case {
    std::string_view text;
    Duration want;
  } cases[] = {
      {"0", Duration::zero()},
      {"-0", Duration::zero()},
      {"0s", Duration::zero()},
      {"300ms", milliseconds(300)},
      {"2h45m", hours(2) + minutes(45)},
      {"1.5h", minutes(90)},
      {"1.h", hours(1)},
      {".5s", milliseconds(500)},
      {"+5m", minutes(5)},
      {"-1m30s", -seconds(90)},
      {"1h1m1s1ms1us1ns", hours(1) + minutes(1) + seconds(1) + milliseconds(1) + microseconds(1) + nanoseconds(1)},
      {"3\u00B5s", microseconds(3)},  // micro sign
      {"3\u03BCs", microseconds(3)},  // Greek mu
      {"30s30s", seconds(60)},
      {"0.000000001s", nanoseconds(1)},
      {"1.00000000000000000000000000001s", seconds(1)},
      {"9223372036854775807ns", kMax},
      {"2562047h47m16.854775807s", kMax},
      {"-9223372036854775808ns", kMin},
  };
  for (const auto& c : cases) {
    // EXPECT_NO_THROW lets the loop go on after a throw, so got needs a value of its own for the
    // comparison below.
    Duration got{};
    EXPECT_NO_THROW(got = ParseDuration(c.text)) << c.text;
    EXPECT_EQ(got.count(), c.want.count()) << c.text;
  }
}

// In 2562047h48m each term fits by itself; only their sum passes the largest span,
// 2562047h47m16.854775807s.
TEST(RenderParseDuration, RejectsEverythingElse) {
  for (std::string_view text : {
           "", "5", "-", "+", "1d", "h", ".", ".s", "1.5", "1h ", " 1h", "1 h", "1hh", "1H",
           "--1s", "1e3s", "1,5s", "1h-5m", "one", "7days",
           "9223372036854775808ns",   // one past the largest span
           "2562048h", "-9223372036854775809ns", "99999999999999999999s", "2562047h48m",
       }) {
    try {
      ParseDuration(text);
      ADD_FAILURE() << "accepted " << Quote(text);
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "invalid duration " + Quote(text));
    }
  }
}

// Below one second a single unit with a fraction is used. From one second on, the units below the
// largest are written even when zero, as in 20m0s.
TEST(RenderFormatDuration, PrintsTheTextForm) {
  struct Case {
    Duration d;
    std::string_view want;
  } cases[] = {
      {Duration::zero(), "0s"},
      {nanoseconds(1), "1ns"},
      {nanoseconds(999), "999ns"},
      {microseconds(1), "1\u00B5s"},
      {nanoseconds(1500), "1.5\u00B5s"},
      {microseconds(1500), "1.5ms"},
      {nanoseconds(999999999), "999.999999ms"},
      {seconds(1), "1s"},
      {milliseconds(1500), "1.5s"},
      {seconds(90), "1m30s"},
      {minutes(20), "20m0s"},
      {minutes(90), "1h30m0s"},
      {hours(24), "24h0m0s"},
      {hours(1) + nanoseconds(1), "1h0m0.000000001s"},
      {-seconds(2), "-2s"},
      {-microseconds(1500), "-1.5ms"},
      {kMax, "2562047h47m16.854775807s"},
      {kMin, "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDuration(c.d), c.want) << c.d.count();
    // The printed text must parse back to the same count, down to kMin.
    EXPECT_EQ(ParseDuration(FormatDuration(c.d)).count(), c.d.count()) << c.want;
  }
}

}  // namespace
}  // namespace tr::render
