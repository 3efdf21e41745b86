/*
 * Gives tests what they need around the CLI: build-time paths, a scratch directory, file helpers,
 * an in-process run and a clock that advances without real waiting. RunCli() collects the exit
 * status and both output streams in a Result, which the assertion helpers judge and print in full
 * on failure. The clock made by a FakeClock can be handed to RunCli() so that a test steers the
 * time a command sees.
 */
#include "test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/error.h"
#include "cmd/app.h"

namespace tr::testing {

#ifndef TESSARUNE_CLI_BINARY
#define TESSARUNE_CLI_BINARY ""
#endif
#ifndef TESSARUNE_EMULATOR_BINARY
#define TESSARUNE_EMULATOR_BINARY ""
#endif
#ifndef TESSARUNE_EXAMPLES_DIR
#define TESSARUNE_EXAMPLES_DIR ""
#endif
#ifndef TESSARUNE_DOCS_DIR
#define TESSARUNE_DOCS_DIR ""
#endif

std::string CliBinary() { return TESSARUNE_CLI_BINARY; }
std::string EmulatorBinary() { return TESSARUNE_EMULATOR_BINARY; }
std::string ExamplesDir() { return TESSARUNE_EXAMPLES_DIR; }
std::string DocsDir() { return TESSARUNE_DOCS_DIR; }
#if defined(TESSARUNE_SANITIZED)
bool UnderSanitizers() { return true; }
#else
bool UnderSanitizers() { return false; }
#endif

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tessarune-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  // mkdtemp replaces the X's inside this string, so the path is taken only afterwards.
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form reports a failure without throwing, which a destructor must not do.
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

Result RunCli(const std::vector<std::string>& args, const Env& env, const std::string& input,
              Clock clock) {
  std::istringstream in(input);
  std::ostringstream out, err;
  Result r;
  r.status = tr::cmd::Execute(args, in, out, err, env, std::move(clock));
  r.out = out.str();
  r.err = err.str();
  return r;
}

namespace {

std::string Show(const Result& r) {
  return "exit status " + std::to_string(r.status) + "\n--- stdout ---\n" + r.out +
         "--- stderr ---\n" + r.err;
}

}  // namespace

::testing::AssertionResult Succeeded(const Result& r) {
  if (r.status == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << Show(r);
}

::testing::AssertionResult Failed(const Result& r) {
  if (r.status == 1) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << Show(r);
}

::testing::AssertionResult FailedWith(const Result& r, const std::string& message) {
  const std::string line = "Error: " + message + "\n";
  // A prefix match: more text may follow on stderr, but the newline in line makes the first line
  // match as a whole.
  if (r.status == 1 && r.err.compare(0, line.size(), line) == 0) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "wanted exit status 1 and \"" << line << "\"\n"
                                       << Show(r);
}

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const tr::Error& e) {
    // Exceptions of other types pass through to the caller.
    return e.message();
  }
  return "(no error)";
}

Clock FakeClock::clock() {
  // Both functions keep a pointer to this FakeClock, so it must outlive each clock made here.
  Clock c;
  c.now = [this] { return current; };
  c.sleep = [this](Clock::Duration d) {
    sleeps.push_back(d);
    current += std::chrono::duration_cast<Clock::TimePoint::duration>(d);
    // Called once the time has moved, with the number of sleeps so far, 1 for the first, so a hook
    // can act at a chosen sleep.
    if (onSleep) onSleep(sleeps.size());
  };
  return c;
}

}  // namespace tr::testing
