#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "base/interrupt.h"

namespace tr {
namespace {

using namespace std::chrono_literals;

struct sigaction currentAction() {
  struct sigaction now {};
  sigaction(SIGINT, nullptr, &now);
  return now;
}

// Real time, on purpose: the sleep of a waiting command must end soon after
// Ctrl-C, not when its interval is over.
TEST(Interrupt, SleepEndsSoonAfterCtrlCFromAnotherThread) {
  InterruptGuard guard;
  const pthread_t sleeper = pthread_self();
  std::thread sender([sleeper] {
    std::this_thread::sleep_for(100ms);
    pthread_kill(sleeper, SIGINT);
  });
  const auto start = std::chrono::steady_clock::now();
  SleepFor(20s);
  const auto slept = std::chrono::steady_clock::now() - start;
  sender.join();
  EXPECT_TRUE(InterruptGuard::Caught());
  EXPECT_GE(slept, 90ms);
  EXPECT_LT(slept, 5s);
}

TEST(Interrupt, CtrlCJustBeforeTheSleepEndsItAtOnce) {
  InterruptGuard guard;
  raise(SIGINT);
  const auto start = std::chrono::steady_clock::now();
  SleepFor(20s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_TRUE(InterruptGuard::Caught());
}

TEST(Interrupt, SleepWithoutCtrlCLastsItsSpan) {
  const auto start = std::chrono::steady_clock::now();
  SleepFor(450ms);  // longer than one internal slice
  EXPECT_GE(std::chrono::steady_clock::now() - start, 450ms);
  SleepFor(-1s);  // returns at once
}

TEST(Interrupt, GuardRestoresTheEarlierDispositionAndForgetsOldCtrlC) {
  const auto before = currentAction().sa_handler;
  {
    InterruptGuard guard;
    EXPECT_NE(currentAction().sa_handler, before);
    raise(SIGINT);  // caught, not fatal
    EXPECT_TRUE(InterruptGuard::Caught());
  }
  EXPECT_EQ(currentAction().sa_handler, before);
  InterruptGuard next;
  EXPECT_FALSE(InterruptGuard::Caught());
}

}  // namespace
}  // namespace tr
