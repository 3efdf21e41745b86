#include "base/interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <sys/select.h>

#include <atomic>
#include <cerrno>
#include <ctime>

namespace tr {

namespace {

// Written by the handler, read by the waiting thread. A lock-free atomic is
// safe to store to from a signal handler.
std::atomic<bool> caught{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void onInterrupt(int) { caught.store(true, std::memory_order_relaxed); }

// The longest single block of SleepFor: a SIGINT delivered to another thread
// does not interrupt this one, so the flag is looked at again this often.
constexpr std::chrono::milliseconds kSlice{200};

}  // namespace

struct InterruptGuard::Saved {
  struct sigaction action {};
};

InterruptGuard::InterruptGuard() : saved_(std::make_unique<Saved>()) {
  caught.store(false);
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: blocking calls return with EINTR
  sigaction(SIGINT, &action, &saved_->action);
}

InterruptGuard::~InterruptGuard() {
  sigaction(SIGINT, &saved_->action, nullptr);
  caught.store(false);
}

bool InterruptGuard::Caught() { return caught.load(); }

void SleepFor(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  if (d <= nanoseconds::zero()) return;
  const auto deadline = steady_clock::now() + d;
  // SIGINT stays blocked except inside pselect, which unblocks it atomically:
  // one that arrives between the look at the flag and the wait still ends it.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  while (!caught.load()) {
    auto left = deadline - steady_clock::now();
    if (left <= nanoseconds::zero()) break;
    if (left > kSlice) left = kSlice;
    const auto secs = duration_cast<seconds>(left);
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(secs.count());
    ts.tv_nsec = static_cast<long>(duration_cast<nanoseconds>(left - secs).count());
    if (pselect(0, nullptr, nullptr, nullptr, &ts, &old) < 0 && errno != EINTR) break;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace tr
