/*
 * Builds the clock for real runs from system time and interruptible SleepFor.
 */
#include "base/clock.h"

#include "base/interrupt.h"

namespace tr {

Clock Clock::Real() {
  Clock c;
  c.now = [] { return std::chrono::system_clock::now(); };
  c.sleep = [](Duration d) { SleepFor(d); };
  return c;
}

}  // namespace tr
