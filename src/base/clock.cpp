#include "base/clock.h"

#include <thread>

namespace tr {

Clock Clock::Real() {
  Clock c;
  c.now = [] { return std::chrono::system_clock::now(); };
  c.sleep = [](Duration d) {
    if (d > Duration::zero()) std::this_thread::sleep_for(d);
  };
  return c;
}

}  // namespace tr
