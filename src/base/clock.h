// The clock and the sleep that waiting commands use. App holds one; tests
// hand in a clock whose sleep only moves its time forward, so polling loops
// run in no real time.
#pragma once

#include <chrono>
#include <functional>

namespace tr {

struct Clock {
  using TimePoint = std::chrono::system_clock::time_point;
  using Duration = std::chrono::nanoseconds;

  std::function<TimePoint()> now;
  std::function<void(Duration)> sleep;

  // The machine's clock and a blocking sleep of the calling thread, which
  // ends early when an InterruptGuard catches Ctrl-C (base/interrupt.h).
  static Clock Real();
};

}  // namespace tr
