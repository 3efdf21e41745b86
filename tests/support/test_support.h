// Helpers shared by the unit and end-to-end tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/env.h"

namespace tr::testing {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Where the built programs and the examples are (set by the build for this
// one file, so the other test sources compile the same in every checkout).
std::string CliBinary();
std::string EmulatorBinary();
std::string ExamplesDir();
std::string DocsDir();  // the committed reference documents
// UnderSanitizers: the library and the programs under test run under
// AddressSanitizer and UndefinedBehaviorSanitizer (whose allocator keeps
// memory figures of its own and ends a run out of memory by itself).
bool UnderSanitizers();

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

// The outcome of one command run in-process through Execute.
struct Result {
  int status = 0;
  std::string out;
  std::string err;
};

// RunCli runs the command line (without the program name) in-process with the
// given environment, standard input and clock.
Result RunCli(const std::vector<std::string>& args, const Env& env, const std::string& input = "",
              Clock clock = Clock::Real());

// Succeeded: the command exited 0; otherwise the failure shows its status,
// standard output and standard error.
::testing::AssertionResult Succeeded(const Result& r);
// Failed: the command exited 1 (the failure message shows the output otherwise).
::testing::AssertionResult Failed(const Result& r);
// FailedWith: the command exited 1 and standard error is the one line
// "Error: " + message (a hint line may follow it).
::testing::AssertionResult FailedWith(const Result& r, const std::string& message);

// ErrorOf: the message of the tr::Error that f throws, or "(no error)".
std::string ErrorOf(const std::function<void()>& f);

// A clock for polling commands: time stands still until the command sleeps,
// and each sleep moves it forward by exactly the time asked for.
class FakeClock {
 public:
  // 2026-01-01T00:00:00Z.
  static constexpr std::chrono::seconds kStart{1767225600};

  Clock::TimePoint current{kStart};
  std::vector<Clock::Duration> sleeps;  // every sleep asked for, in order
  // Runs before each sleep returns, with the number of the sleep (1, 2, ...):
  // lets a test change the platform's answers between polls.
  std::function<void(std::size_t)> onSleep;

  // The Clock a command gets: it reads and moves this object, which must
  // outlive the run.
  Clock clock();
};

}  // namespace tr::testing
