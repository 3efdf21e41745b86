// The texts of the observability settings: windows typed with a day suffix,
// windows shown as durations, storage in binary units.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "base/error.h"
#include "cmd/settings.h"

namespace tr::cmd {
namespace {

using ::testing::MatchesRegex;
using ::testing::StartsWith;

// Calls the three text functions directly, with no command or platform involved. parseWindow turns
// typed text into seconds or throws tr::Error, windowText turns seconds into a duration, and
// bytesText turns a byte count into binary units. The first two do not mirror each other: "7d" is
// read as 604800, which is shown as 168h0m0s.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(SettingsWindowText, ShowsDurationsAndDashes) {
  // Parts of a nanosecond are cut, so 3600.0000000019 keeps one of its 1.9 extra nanoseconds. At
  // the upper limit, 9223372036 s is 2562047 hours plus 2836 s, or 47m16s; one second more no
  // longer fits.
  struct Case {
    double seconds;
    const char* want;
  } cases[] = {
      {0, "-"},
      {-0.0, "-"},
      {-1, "-"},
      {kNaN, "-"},
      {kInf, "-"},
      {-kInf, "-"},
      {86400, "24h0m0s"},
      {7 * 86400, "168h0m0s"},
      {1800, "30m0s"},
      {90, "1m30s"},
      {0.5, "500ms"},
      {1.5, "1.5s"},
      {1e-9, "1ns"},
      {1e-10, "0s"},  // positive, but cut toward zero
      {3600.0000000019, "1h0m0.000000001s"},
      // The longest window a signed 64-bit count of nanoseconds holds.
      {9223372036.0, "2562047h47m16s"},
      // Past it: whole hours, where a wrapped count would show a negative or
      // meaningless span.
      {9223372037.0, "2562047h"},
      {106752.0 * 86400, "2562048h"},
      {1e10, "2777777h"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windowText(c.seconds), c.want) << c.seconds;
  }
}

TEST(SettingsWindowText, HugeWindowsStayWholeHours) {
  for (double seconds : {1e20, 1e300, DBL_MAX}) {
    std::string text = windowText(seconds);
    // The pattern rules out a sign, an exponent and a leading zero, even for hour counts far
    // beyond a 64-bit integer.
    EXPECT_THAT(text, MatchesRegex("[1-9][0-9]*h")) << seconds;
  }
  // 1e20 / 3600 has 17 digits, and doubles of that size are 4 apart, so the last digit is not
  // exact. The test pins the first 16 digits here and the length below.
  EXPECT_THAT(windowText(1e20), StartsWith("2777777777777777"));
  EXPECT_EQ(windowText(1e20).size(), std::string("27777777777777777h").size());
}

TEST(SettingsParseWindow, ReadsDurationsWithTheDaySuffix) {
  // "1h30d" gives 744 hours because the number before the d is taken as hours and the total is
  // multiplied by 24: (1 + 30) * 24. As the multiplying comes last, 106752d is accepted although
  // the same span typed as 2562048h is refused.
  struct Case {
    const char* typed;
    double want;
  } cases[] = {
      {"30m", 1800},
      {" 30m ", 1800},
      {"\t2h45m\n", 9900},
      {"6H", 21600},
      {"1.5h", 5400},
      {"300ms", 0.3},
      {"+90s", 90},
      {"7d", 604800},
      {"7D", 604800},
      {"1.5d", 129600},
      {" 2D ", 172800},
      {"1h30d", 744 * 3600.0},  // the day suffix multiplies the whole value
      {"0.5s", 0.5},
      {"1h0.5s", 3600.5},
      {"106752d", 106752.0 * 86400},  // more days than a span of nanoseconds holds
  };
  for (const auto& c : cases) {
    double got = 0;
    EXPECT_NO_THROW(got = parseWindow(c.typed)) << c.typed;
    // Compares within a few units in the last place, since values such as 0.3 have no exact
    // double.
    EXPECT_DOUBLE_EQ(got, c.want) << c.typed;
  }
}

TEST(SettingsParseWindow, RefusesWhatIsNotAPositiveDuration) {
  // A bare 0 is a valid duration that fails for not being positive, while a bare 12 fails for its
  // missing unit. The control character is expected in the error as the visible escape \x01, since
  // the raw string keeps the backslash.
  struct Case {
    std::string typed;
    std::string error;
  } cases[] = {
      {"d", R"("d" is not a duration; use 30m, 6h, or 7d)"},
      {"2d12h", R"("2d12h" is not a duration; use 30m, 6h, or 7d)"},
      {"2D12H", R"("2D12H" is not a duration; use 30m, 6h, or 7d)"},  // quoted as typed
      {" 1 d ", R"(" 1 d " is not a duration; use 30m, 6h, or 7d)"},
      {"7days", R"("7days" is not a duration; use 30m, 6h, or 7d)"},
      {"12", R"("12" is not a duration; use 30m, 6h, or 7d)"},
      {"dd", R"("dd" is not a duration; use 30m, 6h, or 7d)"},
      {"  ", R"("  " is not a duration; use 30m, 6h, or 7d)"},
      {"1h\x01", R"("1h\x01" is not a duration; use 30m, 6h, or 7d)"},
      {"2562048h", R"("2562048h" is not a duration; use 30m, 6h, or 7d)"},
      {"0", "retention must be a positive duration"},
      {"0d", "retention must be a positive duration"},
      {"0s", "retention must be a positive duration"},
      {"-1h", "retention must be a positive duration"},
      {"-1d", "retention must be a positive duration"},
  };
  for (const auto& c : cases) {
    try {
      double got = parseWindow(c.typed);
      // Reached when nothing was thrown; without it, wrongly accepted input would pass unnoticed.
      ADD_FAILURE() << "accepted " << c.typed << " as " << got;
    } catch (const tr::Error& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.typed;
    }
  }
}

TEST(SettingsBytesText, PicksTheUnitBeforeRounding) {
  constexpr int64_t KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024, TiB = GiB * 1024,
                    PiB = TiB * 1024, EiB = PiB * 1024;
  // The unit is fixed first, so MiB - 1 stays in KiB and rounds to 1024.0. TiB + TiB / 4 is
  // exactly 1.25, a tie that goes to the even digit, 1.2. Negative counts stay in plain bytes
  // whatever their size.
  struct Case {
    int64_t bytes;
    const char* want;
  } cases[] = {
      {0, "0 B"},
      {1, "1 B"},
      {1023, "1023 B"},
      {-5, "-5 B"},
      {INT64_MIN, "-9223372036854775808 B"},
      {KiB, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {MiB - 1, "1024.0 KiB"},
      {MiB, "1.0 MiB"},
      {48 * MiB + 1536, "48.0 MiB"},
      {5 * GiB, "5.0 GiB"},
      {TiB + TiB / 4, "1.2 TiB"},
      {3 * PiB / 2, "1.5 PiB"},
      {EiB, "1.0 EiB"},
      {INT64_MAX, "8.0 EiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(bytesText(c.bytes), c.want) << c.bytes;
}

}  // namespace
}  // namespace tr::cmd
