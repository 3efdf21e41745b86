// Date-times: reading, ages and local timestamps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "render/render.h"

namespace tr::render {
namespace {

namespace json = boost::json;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// 2025-03-07T09:05:00Z
constexpr Instant kMarch7{seconds(1741338300)};

TEST(RenderParseRFC3339, ReadsDateTimes) {
  struct Case {
    std::string_view text;
    Instant want;
  } cases[] = {
      {"2025-03-07T09:05:00Z", kMarch7},
      {"2025-03-07t09:05:00z", kMarch7},
      {"2025-03-07T09:05:00.5Z", kMarch7 + milliseconds(500)},
      {"2025-03-07T09:05:00.000000001Z", kMarch7 + nanoseconds(1)},
      {"2025-03-07T09:05:00.1234567899Z", kMarch7 + nanoseconds(123456789)},  // beyond ns: dropped
      {"2025-03-07T11:05:00+02:00", kMarch7},
      {"2025-03-07T03:35:00-05:30", kMarch7},
      {"2025-03-07T09:05:00+00:00", kMarch7},
      {"2024-02-29T00:00:00Z", Instant(seconds(1709164800))},
      {"1970-01-01T00:00:00Z", Instant()},
      {"1969-12-31T23:59:59.75Z", Instant(milliseconds(-250))},
      {"0001-01-01T00:00:00Z", kZeroInstant},
  };
  for (const auto& c : cases) {
    auto got = ParseRFC3339(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(got->time_since_epoch().count(), c.want.time_since_epoch().count()) << c.text;
  }
}

TEST(RenderParseRFC3339, RejectsOtherTexts) {
  for (std::string_view text : {
           "", "yesterday", "2025-03-07", "2025-03-07T09:05Z", "2025-03-07 09:05:00Z",
           "2025-03-07T09:05:00", "2025-03-07T09:05:00.Z", "2025-03-07T09:05:00+0200",
           "2025-03-07T09:05:00+02", "2025-03-07T09:05:00Zjunk", " 2025-03-07T09:05:00Z",
           "2025-02-29T00:00:00Z", "2025-04-31T00:00:00Z", "2025-13-01T00:00:00Z",
           "2025-00-01T00:00:00Z", "2025-03-07T24:00:00Z", "2025-03-07T09:60:00Z",
           "2025-03-07T09:05:60Z", "2025-03-07T09:05:00+24:00", "2025-3-07T09:05:00Z",
           "+025-03-07T09:05:00Z",
           "1500-01-01T00:00:00Z",  // a real date, but before the range of Instant
       })
    EXPECT_FALSE(ParseRFC3339(text).has_value()) << text;
}

TEST(RenderSince, OneUnitWithFractionsDropped) {
  struct Case {
    nanoseconds ago;
    std::string_view want;
  } cases[] = {
      {seconds(0), "0s"},
      {milliseconds(59900), "59s"},
      {seconds(60), "1m"},
      {seconds(90), "1m"},
      {seconds(3599), "59m"},
      {minutes(60), "1h"},
      {hours(24) - nanoseconds(1), "23h"},
      {hours(24), "1d"},
      {hours(47), "1d"},
      {hours(48), "2d"},
      {hours(24 * 400), "400d"},
      {nanoseconds(-1), "0s"},
      {-minutes(10), "0s"},
  };
  for (const auto& c : cases) EXPECT_EQ(Since(kMarch7 - c.ago, kMarch7), c.want) << c.ago.count();
  EXPECT_EQ(Since(kZeroInstant, kMarch7), "");
  // The whole range of Instant, with no overflow on the way.
  EXPECT_EQ(Since(Instant::min() + nanoseconds(1), Instant::max()), "213503d");
}

// An RFC 3339 text with nanoseconds for an instant relative to the clock.
std::string rfc3339Ago(nanoseconds ago) {
  auto t = std::chrono::time_point_cast<nanoseconds>(Clock::now()) - ago;
  auto secs = std::chrono::floor<seconds>(t);
  std::time_t tt = Clock::to_time_t(secs);
  std::tm utc{};
  gmtime_r(&tt, &utc);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &utc);
  char frac[16];
  std::snprintf(frac, sizeof frac, ".%09lldZ", static_cast<long long>((t - secs).count()));
  return std::string(buf) + frac;
}

TEST(RenderAge, AgainstTheClock) {
  struct Case {
    nanoseconds ago;
    std::string_view want;
  } cases[] = {
      {seconds(90), "1m"}, {seconds(3599), "59m"}, {hours(24), "1d"},
      {hours(47), "1d"},   {-minutes(10), "0s"},
  };
  for (const auto& c : cases) {
    std::string text = rfc3339Ago(c.ago);
    EXPECT_EQ(Age(json::string(text)), c.want) << text;
  }
  EXPECT_EQ(Age(json::string("1500-01-01T00:00:00Z")).back(), 'd');
}

TEST(RenderAge, ValuesThatAreNotDateTimes) {
  struct Case {
    json::value v;
    std::string_view want;
  } cases[] = {
      {nullptr, ""},
      {"", ""},
      {"0001-01-01T00:00:00Z", ""},
      {"soon", "soon"},
      {"2025-03-07", "2025-03-07"},
      {42, "42"},
  };
  for (const auto& c : cases) EXPECT_EQ(Age(c.v), c.want) << json::serialize(c.v);
}

// Sets TZ for one test and puts the previous value back.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneGuard() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ZoneGuard(const ZoneGuard&) = delete;
  ZoneGuard& operator=(const ZoneGuard&) = delete;

 private:
  std::optional<std::string> saved_;
};

TEST(RenderTimestamp, LocalDateAndTimeOfDay) {
  struct Case {
    const char* zone;
    std::string_view text, want;
  } cases[] = {
      {"UTC0", "2025-03-07T09:05:00Z", "2025-03-07 09:05"},
      {"UTC0", "2025-03-07T09:05:59.999Z", "2025-03-07 09:05"},
      {"UTC0", "2025-03-07T11:05:00+02:00", "2025-03-07 09:05"},
      {"JST-9", "2025-03-07T09:05:00Z", "2025-03-07 18:05"},
      {"JST-9", "2025-12-31T20:30:00Z", "2026-01-01 05:30"},
      {"EST5", "2025-03-07T03:00:00Z", "2025-03-06 22:00"},
      {"EST5", "2024-03-01T02:00:00Z", "2024-02-29 21:00"},
  };
  for (const auto& c : cases) {
    ZoneGuard zone(c.zone);
    EXPECT_EQ(Timestamp(json::string(c.text)), c.want) << c.zone << " " << c.text;
  }
}

TEST(RenderTimestamp, ValuesThatAreNotDateTimes) {
  struct Case {
    json::value v;
    std::string_view want;
  } cases[] = {
      {nullptr, "-"}, {"", "-"}, {"yesterday", "yesterday"}, {"2025-03-07", "2025-03-07"}, {7, "7"},
  };
  for (const auto& c : cases) EXPECT_EQ(Timestamp(c.v), c.want) << json::serialize(c.v);
}

}  // namespace
}  // namespace tr::render
