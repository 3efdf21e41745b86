// Date-times: reading RFC 3339, ages and local timestamps.
#include <cstdio>
#include <ctime>

#include "render/internal.h"
#include "render/render.h"

namespace tr::render {

namespace detail {

namespace {

// Reads RFC 3339 date-times into a Moment, UTC seconds since 1970 plus nanoseconds, and turns
// moments into short ages or local timestamps. ParseMoment checks every field before daysFromCivil
// does the arithmetic. ParseRFC3339 then narrows the result to the nanosecond count of Instant and
// can fail there, while Age and Timestamp stay on the Moment and so accept dates beyond that
// range. Both pass on text that does not parse unchanged.
bool digits(std::string_view s, size_t at, size_t count, int* value) {
  // The bounds are checked here, so callers may ask beyond the end of s. On failure value is left
  // unwritten.
  if (at + count > s.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + count; ++i) {
    char c = s[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, as it indexes the table; ParseMoment tests the month first in the same
// condition.
int daysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, so a leap day falls at the end of its year and January and
  // February belong to the year before.
  y -= m <= 2;
  // Rounds down for negative years too: January of year 0 has y = -1, which gives era -1 and yoe
  // 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468 =
  // 0.
  return era * 146097 + doe - 719468;
}

}  // namespace

std::optional<Moment> ParseMoment(std::string_view s) {
  int year, month, day, hour, minute, second;
  // The length test must precede the direct reads of s[4] to s[16]; only the digits calls check
  // bounds themselves.
  if (!digits(s, 0, 4, &year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, &month) ||
      s[7] != '-' || !digits(s, 8, 2, &day) || (s[10] != 'T' && s[10] != 't') ||
      !digits(s, 11, 2, &hour) || s[13] != ':' || !digits(s, 14, 2, &minute) || s[16] != ':' ||
      !digits(s, 17, 2, &second))
    return std::nullopt;
  // A leap second, written as second 60, is refused.
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59)
    return std::nullopt;
  size_t i = 19;
  int32_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t start = i;
    size_t kept = 0;  // digits beyond the ninth are dropped
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      if (kept < 9) {
        nanos = nanos * 10 + (s[i] - '0');
        ++kept;
      }
    }
    if (i == start) return std::nullopt;
    static constexpr int32_t kScale[] = {1000000000, 100000000, 10000000, 1000000, 100000,
                                         10000,      1000,      100,      10,      1};
    // Scales the kept digits to nanoseconds: ".5" leaves nanos 5 and kept 1, and 5 * 100000000 is
    // half a second.
    nanos *= kScale[kept];
  }
  // The zone is required; a date-time that ends here is refused.
  if (i >= s.size()) return std::nullopt;
  int64_t offset = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    int oh, om;
    if (!digits(s, i + 1, 2, &oh) || i + 3 >= s.size() || s[i + 3] != ':' ||
        !digits(s, i + 4, 2, &om) || oh > 23 || om > 59)
      return std::nullopt;
    offset = (oh * 60 + om) * 60;
    if (s[i] == '-') offset = -offset;
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  int64_t secs = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  // Local time minus its offset is UTC: 12:00 at +02:00 is 10:00. Offsets are whole minutes, so
  // nanos stays as it is.
  return Moment{secs - offset, nanos};
}

}  // namespace detail

namespace {

constexpr int64_t kNanosPerSecond = 1000000000;

detail::Moment split(Instant t) {
  int64_t ns = t.time_since_epoch().count();
  int64_t secs = ns / kNanosPerSecond;
  int64_t rest = ns % kNanosPerSecond;
  // Division truncates toward zero, so times before 1970 need a borrow: -1 ns becomes second -1
  // with 999999999 nanoseconds. This keeps nanos non-negative, as ParseMoment does, so the two can
  // be compared.
  if (rest < 0) {
    rest += kNanosPerSecond;
    --secs;
  }
  return {secs, static_cast<int32_t>(rest)};
}

bool isZero(const detail::Moment& m) { return m.seconds == detail::kZeroSeconds && m.nanos == 0; }

// since works on seconds and nanoseconds apart, so spans longer than the range
// of Instant cannot overflow.
std::string since(const detail::Moment& t, Instant now) {
  if (isZero(t)) return "";
  detail::Moment n = split(now);
  int64_t secs = n.seconds - t.seconds;
  // From 10.9 s to 12.1 s the seconds differ by 2, but only 1 whole second has passed.
  if (n.nanos < t.nanos) --secs;  // whole seconds only
  // A time still to come reads as no age at all.
  if (secs < 0) return "0s";
  std::string out;
  if (secs < 60) {
    detail::AppendInt(out, secs);
    out.push_back('s');
  } else if (secs < 3600) {
    detail::AppendInt(out, secs / 60);
    out.push_back('m');
  } else if (secs < 86400) {
    detail::AppendInt(out, secs / 3600);
    out.push_back('h');
  } else {
    // Only the largest unit is shown, rounded down: 90000 seconds give "1d", and 86399 give "23h".
    detail::AppendInt(out, secs / 86400);
    out.push_back('d');
  }
  return out;
}

Instant now() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(Clock::now()); }

}  // namespace

std::optional<Instant> ParseRFC3339(std::string_view s) {
  auto m = detail::ParseMoment(s);
  if (!m) return std::nullopt;
  // The zero moment is mapped before the multiplication, so that Since recognises it by comparing
  // with kZeroInstant.
  if (isZero(*m)) return kZeroInstant;
  int64_t ns = 0;
  // Signed 64-bit nanoseconds reach roughly from 1677 to 2262; a valid date outside that gives
  // nullopt instead of wrapping.
  if (__builtin_mul_overflow(m->seconds, kNanosPerSecond, &ns) ||
      __builtin_add_overflow(ns, static_cast<int64_t>(m->nanos), &ns))
    return std::nullopt;
  return Instant(std::chrono::nanoseconds(ns));
}

std::string Since(Instant t, Instant current) {
  if (t == kZeroInstant) return "";
  return since(split(t), current);
}

std::string Age(const boost::json::value& v) {
  // Must outlive text, which may point into it.
  std::string spare;
  const std::string_view text = TextOf(v, spare);
  if (text.empty()) return {};
  auto m = detail::ParseMoment(text);
  if (!m) return std::string(text);
  return since(*m, now());
}

std::string Timestamp(const boost::json::value& v) {
  std::string text = Text(v);
  if (text.empty()) return "-";
  auto m = detail::ParseMoment(text);
  if (!m) return text;
  std::time_t t = static_cast<std::time_t>(m->seconds);
  std::tm local{};
  // The conversion fails when the year does not fit in std::tm; the input text is then shown as it
  // came.
  if (!localtime_r(&t, &local)) return text;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min);
  return buf;
}

}  // namespace tr::render
