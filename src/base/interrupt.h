// Ctrl-C during a wait. While an InterruptGuard is alive, SIGINT no longer ends
// the process at once: its handler only records that it came, and SleepFor
// wakes up early, so the waiting command can stop at its next step, say what
// happens to the work it was watching, and exit with status 130. Outside a
// guard, SIGINT keeps its usual meaning.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/error.h"

namespace tr {

// The exit status of a run ended by Ctrl-C (128 + SIGINT).
inline constexpr int kInterruptedStatus = 130;

// Interrupted is what a command throws when Ctrl-C ended a wait. Its text is
// the whole message shown to the user; Execute prints it and returns
// kInterruptedStatus.
class Interrupted : public Error {
 public:
  using Error::Error;
  std::shared_ptr<const Error> clone() const override {
    return std::make_shared<Interrupted>(*this);
  }
};

class InterruptGuard {
 public:
  // Installs the SIGINT handler and clears the record of an earlier Ctrl-C.
  InterruptGuard();
  // Puts back the disposition SIGINT had before and forgets the Ctrl-C.
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

  // Caught: a SIGINT arrived since the guard was installed.
  static bool Caught();

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

// SleepFor blocks the calling thread for d, or less when a live guard has
// caught a SIGINT (also one that arrived just before the call). Zero and
// negative spans return at once.
void SleepFor(std::chrono::nanoseconds d);

}  // namespace tr
