// build, logs and release against a scripted platform: the exact requests of
// waiting and following, their poll intervals on the fake clock, the ends of a
// wait, the newest-first choice, and Ctrl-C.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <algorithm>
#include <thread>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/interrupt.h"
#include "base/strings.h"
#include "cli/cli.h"
#include "cmd/commands.h"
#include "command_test.h"
#include "hostile_server.h"

namespace tr::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Most tests work with web, whose identifier a1 appears in the build path. The second application
// is there to be passed over.
const std::string kApps =
    R"([{"id":"a1","name":"web"},{"id":"a2","name":"api"}])";
const std::string kBuildID = "b7000000000000000000000000000007";

// The one path that both a wait and a follow poll. It has to agree with the id in buildRecord,
// because the commands build their requests from that record.
std::string buildPath() { return shopPath("builds/" + kBuildID); }
std::string logPath() { return buildPath() + "/logs"; }

// Leaves the message field out when none is given, so a build without a message differs from one
// whose message is blank. An empty phase is still written as an empty text.
std::string buildRecord(const std::string& phase, const std::string& message = "") {
  boost::json::object status{{"phase", phase}};
  if (!message.empty()) status["message"] = message;
  boost::json::object b{{"id", kBuildID},
                        {"name", "web-7"},
                        {"kind", "Build"},
                        {"spec", {{"applicationID", "a1"}, {"ref", "main"}, {"commit", "0123456789abcdef"}}},
                        {"status", status}};
  return boost::json::serialize(b);
}

// The command exited 1 and its last line on standard error is "Error: " + message.
::testing::AssertionResult EndedWith(const Result& r, const std::string& message) {
  // Only the tail is compared, so phase lines and retry warnings may stand before the error.
  // Standard output is not looked at and is checked by the caller where it matters.
  if (r.status == 1 && r.err.ends_with("Error: " + message + "\n")) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "status " << r.status << "\nstdout: " << r.out
                                       << "\nstderr: " << r.err;
}

// Scripts a platform whose answers change from poll to poll. Each helper registers a fresh
// sequence that starts at its first answer, so a test can call it once per table row.
class DeliveryTest : public ProjectTest {
 protected:
  DeliveryTest() { platform.json(shopPath("applications"), kApps); }

  // GET path answers the bodies in turn, the last one for ever after.
  void answerInTurn(const std::string& path, std::vector<Reply> replies) {
    // The counter is shared through a pointer, so it outlives this call and can be advanced from a
    // lambda whose own captures are constant.
    auto next = std::make_shared<size_t>(0);
    platform.on("GET", path, [replies = std::move(replies), next](const Recorded&) {
      // With three replies the indices run 0, 1, 2, 2, 2 and so on. The list must hold at least
      // one reply, as index 0 is read even then.
      const Reply& r = replies[std::min(*next, replies.size() - 1)];
      ++*next;
      return r;
    });
  }
  // Turns each phase into a full build record, one per poll.
  void phasesInTurn(const std::vector<std::string>& phases) {
    std::vector<Reply> replies;
    for (const auto& p : phases) replies.push_back(answer(200, buildRecord(p)));
    answerInTurn(buildPath(), std::move(replies));
  }
  void logsInTurn(const std::vector<std::string>& texts) {
    std::vector<Reply> replies;
    for (const auto& t : texts) {
      // Serializing through the JSON library escapes the line breaks, which the log texts in these
      // tests depend on.
      replies.push_back(answer(200, boost::json::serialize(boost::json::object{{"logs", t}})));
    }
    answerInTurn(logPath(), std::move(replies));
  }
  // Starting a build of web is accepted with the record of web-7.
  void acceptBuild() {
    // The phase in this answer is not what a wait reports; it reads the build again and goes by
    // the polls.
    platform.on("POST", shopPath("applications/a1/build"), 201, buildRecord("Pending"));
  }
  // These three have the form of the lines sent() returns. A test that expects a body appends a
  // blank and the JSON text.
  const std::string startBuild = "POST " + shopPath("applications/a1/build");
  const std::string pollBuild = "GET " + buildPath();
  const std::string pollLog = "GET " + logPath();
};

// ---- build -------------------------------------------------------------------------

TEST_F(DeliveryTest, BuildSendsTheRefAndCommitAndTellsHowToFollow) {
  acceptBuild();
  struct Case {
    std::vector<std::string> flags;
    std::string body, ref;
  };
  // The ref is trimmed and falls back to main when nothing is left of it. The commit is passed on
  // with its blanks, and the field is left out when the flag is not given.
  const std::vector<Case> cases = {
      {{}, R"({"ref":"main"})", "main"},
      {{"--ref", "  release/1.4 "}, R"({"ref":"release/1.4"})", "release/1.4"},
      {{"--ref", "   "}, R"({"ref":"main"})", "main"},
      {{"--commit", " abc "}, R"({"ref":"main","commit":" abc "})", "main"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    platform.clear();
    std::vector<std::string> args{"build", "web"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = run(args);
    ASSERT_TRUE(Succeeded(r));
    EXPECT_EQ(r.out, "build/web-7 started for web on " + kShop + " (ref " + c.ref +
                         ")\nFollow it with: tessarune-cli logs web-7 -p shop --follow\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(sent(), (std::vector<std::string>{"GET " + api("/projects"),
                                                "GET " + shopPath("applications"),
                                                startBuild + " " + c.body}));
    EXPECT_THAT(clock.sleeps, IsEmpty());
  }
}

// The project is set to an identifier that the list of projects does not hold. The command still
// uses it in its paths, and since no name can be found for it, the hint repeats the identifier so
// that the suggested command works.
TEST_F(DeliveryTest, BuildHintNamesTheProjectByIdentifierWhenItsNameIsUnknown) {
  const std::string unlisted = "5a0e00000000000000000000000000ff";
  env["TESSARUNE_PROJECT"] = unlisted;
  // Written out in full because the usual path helper points at the listed project.
  platform.json("/api/v1/projects/" + unlisted + "/applications", kApps);
  platform.on("POST", "/api/v1/projects/" + unlisted + "/applications/a1/build", 201,
              buildRecord("Pending"));
  auto r = run({"build", "web"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_THAT(r.out, EndsWith("tessarune-cli logs web-7 -p " + unlisted + " --follow\n"));
}

// The application is looked up before anything is started, so no build exists that would have to
// be waited for.
TEST_F(DeliveryTest, BuildOfAnUnknownApplicationSendsNothing) {
  auto r = run({"build", "nope", "--wait"});
  EXPECT_TRUE(FailedWith(r, "application \"nope\" not found in project \"" + kShop + "\""));
  EXPECT_EQ(platform.count("POST", shopPath("applications/a1/build")), 0);
  EXPECT_TRUE(FailedWith(run({"build"}), "accepts 1 arg(s), received 0"));
}

// Every flag value is checked before the first request: no build is started
// that the command then cannot wait for as asked.
TEST_F(DeliveryTest, BuildFlagsAreCheckedBeforeAnyRequest) {
  // The start of a build is scripted as accepted, so a POST sent too early would go through and
  // show up in the requests.
  acceptBuild();
  // The missing --wait is reported first, even for a negative time-out: "--timeout=-5s" alone gets
  // this message, and only together with --wait is the value itself refused.
  const std::string noWait =
      "Error: --timeout has no effect without --wait\n"
      "Hint: add --wait to wait until the build ends or the time-out passes\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"build", "web", "--timeout", "5m"}, noWait},
      {{"build", "web", "--timeout=-5s"}, noWait},
      {{"build", "web", "--wait", "--timeout", "-5s"},
       "Error: --timeout must be 0s or longer, not -5s\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Join(c.args, " "));
    platform.clear();
    auto r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(platform.requests().empty());
  }
}

// Five polls give three lines. The empty phase prints nothing, the first Pending prints, the
// second is the same and does not, then Running and Succeeded follow.
TEST_F(DeliveryTest, WaitShowsEachPhaseOnceThenPrintsTheBuild) {
  acceptBuild();
  phasesInTurn({"", "Pending", "Pending", "Running", "Succeeded"});
  auto r = run({"build", "web", "--wait", "-o", "name"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out, "build/web-7\n") << "no start confirmation, no hint";
  EXPECT_EQ(r.err, "build/web-7 Pending\nbuild/web-7 Running\nbuild/web-7 Succeeded\n");
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET " + api("/projects"),
                                              "GET " + shopPath("applications"),
                                              startBuild + R"( {"ref":"main"})", pollBuild,
                                              pollBuild, pollBuild, pollBuild, pollBuild}));
  // Sleeps lie between polls only, so five polls make four, with none before the first poll or
  // after the final phase.
  EXPECT_EQ(clock.sleeps, (std::vector<Clock::Duration>(4, 3s)));
}

TEST_F(DeliveryTest, WaitPrintsTheFinishedBuildAsOneRecord) {
  acceptBuild();
  phasesInTurn({"Succeeded"});
  auto json = run({"build", "web", "--wait", "-o", "json"});
  ASSERT_TRUE(Succeeded(json));
  // Both sides are parsed before they are compared, so the order of fields and the spacing do not
  // matter.
  EXPECT_EQ(boost::json::parse(json.out), boost::json::parse(buildRecord("Succeeded")));
  EXPECT_THAT(clock.sleeps, IsEmpty()) << "a build already finished needs one poll, no sleep";

  // The last scripted answer repeats, so this second run also finds the build finished at its
  // first poll.
  auto table = run({"build", "web", "--wait"});
  ASSERT_TRUE(Succeeded(table));
  EXPECT_THAT(table.out, ::testing::StartsWith("NAME "));
  // The record carries the application as a1, and the table shows its name, web.
  EXPECT_THAT(table.out, HasSubstr("web-7  web"));
}

// Each row ends the wait in another way and fixes the number of polls with it, which proves that
// no request follows the end.
TEST_F(DeliveryTest, WaitEndsOnFailureTimeOutOrFailedPoll) {
  struct Case {
    std::string name;
    std::vector<Reply> polls;
    std::vector<std::string> flags;
    std::string error;
    // At least 1 in every row; the number of sleeps expected below is one less.
    size_t pollCount;
  };
  // A time-out ends the waiting but not the build, so the message tells where to look next.
  const std::string timedOut = "waiting for build web-7; it may still be running, check with "
                               "tessarune-cli get builds -p shop";
  // A message of blanks only shows as "-", while blanks around a real message are kept. Phases are
  // matched exactly: "succeeded" in lower case is not an end and runs into the time-out. A poll
  // exactly on the deadline is the last one: with 6s the polls come at 0, 3 and 6. Neither 500 nor
  // 404 is tried again.
  const std::vector<Case> cases = {
      {"failed without message", {answer(200, buildRecord("Running")), answer(200, buildRecord("Failed", " "))},
       {}, "build web-7 ended as Failed: -", 2},
      {"cancelled keeps the blanks of its message",
       {answer(200, buildRecord("Cancelled", "  stopped by dev "))}, {},
       "build web-7 ended as Cancelled:   stopped by dev ", 1},
      {"error", {answer(200, buildRecord("Error", "no builder"))}, {},
       "build web-7 ended as Error: no builder", 1},
      // Polls at 0, 3 and 6 s are before the deadline of 7 s; the one at 9 s
      // is the first after it.
      {"lower-case phase runs until the deadline", {answer(200, buildRecord("succeeded"))},
       {"--timeout", "7s"}, "timed out after 7s " + timedOut, 4},
      {"a deadline on a poll", {answer(200, buildRecord("Running"))}, {"--timeout", "6s"},
       "timed out after 6s " + timedOut, 3},
      {"zero time-out polls once", {answer(200, buildRecord("Pending"))}, {"--timeout", "0s"},
       "timed out after 0s " + timedOut, 1},
      // A failure that cannot pass ends the wait at once.
      {"failed poll",
       {answer(200, buildRecord("Running")), answer(500, R"({"error":"builder unavailable"})")},
       {}, "builder unavailable", 2},
      {"a refused poll",
       {answer(200, buildRecord("Running")), answer(404, R"({"error":"no build"})")}, {},
       "no build", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    acceptBuild();
    platform.json(api("/projects"), kProjectsJSON);
    platform.json(shopPath("applications"), kApps);
    answerInTurn(buildPath(), c.polls);
    platform.clear();
    // The fake clock keeps every sleep it was asked for, so the list is emptied for the comparison
    // of this row.
    clock.sleeps.clear();
    std::vector<std::string> args{"build", "web", "--wait"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = run(args);
    EXPECT_TRUE(EndedWith(r, c.error));
    EXPECT_EQ(r.out, "") << "neither confirmation nor hint";
    EXPECT_EQ(platform.count("GET", buildPath()), static_cast<int>(c.pollCount));
    EXPECT_EQ(clock.sleeps, std::vector<Clock::Duration>(c.pollCount - 1, 3s));
  }
}

// A poll that fails for a reason that may pass is sent again after 1 s,
// 2 s and 4 s, each retry said on standard error, but not into the
// deadline; a run of polls that fail ends after the third retry.
TEST_F(DeliveryTest, APollThatMayPassIsTriedAgain) {
  // A good poll between failures sets the count back, so the next failure starts again at 1 s and
  // "1 of 3".
  const Reply running = answer(200, buildRecord("Running"));
  const Reply done = answer(200, buildRecord("Succeeded"));
  const Reply busy = answer(503, R"({"error":"restarting"})");
  const std::string retry =
      "Warning: reading build web-7 failed: 503 restarting; trying again in ";
  struct Case {
    std::string name;
    std::vector<Reply> polls;
    std::vector<std::string> flags;
    std::string error;  // empty: the wait succeeds
    std::vector<Clock::Duration> sleeps;
    std::string err;    // what standard error holds before the error line
  };
  // In the second row the polls are Running, 502, 504, 503, Running, 503, Succeeded. The pauses
  // after them are 3 s as usual, then 1, 2 and 4 s, then 3 s after the good poll, then 1 s: seven
  // polls and six sleeps. An answer without an error text is described by the standard reason of
  // its status, such as "Bad Gateway".
  const std::vector<Case> cases = {
      {"one busy answer", {running, busy, done}, {}, "", {3s, 1s}, retry + "1s (1 of 3)\n"},
      {"each gateway failure, growing pauses",
       {running, answer(502, ""), answer(504, ""), busy, running, busy, done},
       {},
       "",
       {3s, 1s, 2s, 4s, 3s, 1s},
       "Warning: reading build web-7 failed: 502 Bad Gateway; trying again in 1s (1 of 3)\n"
       "Warning: reading build web-7 failed: 504 Gateway Timeout; trying again in 2s (2 of 3)\n" +
           retry + "4s (3 of 3)\n" + retry + "1s (1 of 3)\n"},
      {"a fourth in a row ends the wait", {running, busy, busy, busy, busy}, {}, "restarting",
       {3s, 1s, 2s, 4s},
       retry + "1s (1 of 3)\n" + retry + "2s (2 of 3)\n" + retry + "4s (3 of 3)\n"},
      // At 3 s the deadline of 4 s leaves no room for the pause of 1 s.
      {"not into the deadline", {running, busy}, {"--timeout", "4s"}, "restarting", {3s}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    acceptBuild();
    answerInTurn(buildPath(), c.polls);
    clock.sleeps.clear();
    std::vector<std::string> args{"build", "web", "--wait", "-o", "name"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = run(args);
    // An empty error marks a row whose wait succeeds in spite of the retries.
    if (c.error.empty()) {
      ASSERT_TRUE(Succeeded(r));
      EXPECT_EQ(r.out, "build/web-7\n");
    } else {
      EXPECT_TRUE(EndedWith(r, c.error));
    }
    EXPECT_EQ(clock.sleeps, c.sleeps);
    std::string shown, line;
    // Keeps the warnings and drops the phase lines, which are covered by another test.
    for (std::istringstream err(r.err); std::getline(err, line);) {
      if (line.starts_with("Warning: ")) shown += line + "\n";
    }
    EXPECT_EQ(shown, c.err);
  }
}

// Twenty minutes are 1200 s. With the jump the polls come at 0, 1194, 1197 and 1200 s, so the
// fourth one falls on the deadline and is the last.
TEST_F(DeliveryTest, WaitGivesUpAfterTwentyMinutesByDefault) {
  acceptBuild();
  phasesInTurn({"Running"});
  // After the jump the second sleep ends 3 s before the deadline, the third
  // exactly on it.
  clock.onSleep = [this](size_t n) {
    if (n == 1) clock.current += 1191s;
  };
  auto r = run({"build", "web", "--wait"});
  EXPECT_TRUE(EndedWith(r, "timed out after 20m0s waiting for build web-7; it may still be "
                           "running, check with tessarune-cli get builds -p shop"));
  EXPECT_EQ(platform.count("GET", buildPath()), 4);
}

// 2562047h is just under the most that signed 64-bit nanoseconds can hold, about 2562047.8 hours.
// A deadline made by plainly adding it to the current time could overflow into the past, and the
// wait would then end after its first poll instead of reaching the second.
TEST_F(DeliveryTest, AVeryLongTimeOutDoesNotWrapAround) {
  acceptBuild();
  phasesInTurn({"Running", "Succeeded"});
  auto r = run({"build", "web", "--wait", "--timeout", "2562047h", "-o", "name"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(platform.count("GET", buildPath()), 2);
}

// ---- the live line on a terminal ----------------------------------------------------------

// What a run left on standard error and how it ended, for a run whose
// standard error is taken for a terminal.
struct TerminalRun {
  std::string out, err;
  std::string error;        // the message of the failure, if any
  bool interrupted = false;
};

// Runs commands as if standard error were a terminal, where a wait redraws one line instead of
// printing a line per phase.
class LiveWaitTest : public DeliveryTest {
 protected:
  TerminalRun onTerminal(const std::vector<std::string>& args, int columns = 80) {
    std::istringstream in;
    std::ostringstream out, err;
    cmd::App a(in, out, err, env, clock.clock());
    // Has to be set between building the App and running the command, so this helper does not go
    // through run().
    a.errTerminal = {true, columns};
    TerminalRun r;
    // The command is called directly here, so a failure arrives as an exception and not as an exit
    // status. Interruptions are kept apart from other errors because the tests expect different
    // things of the live line after each.
    try {
      cmd::CommandPtr root = tr::cmd::rootCommand(a);
      cli::Run(*root, args, out, err);
    } catch (const Interrupted& e) {
      r.interrupted = true;
      r.error = e.what();
    } catch (const tr::Error& e) {
      r.error = e.message();
    }
    // Read after the catch blocks, so the text written before a failure is kept too.
    r.out = out.str();
    r.err = err.str();
    return r;
  }
};

// Carriage return goes to the first column, and the escape sequence after it erases the whole
// line. Without the erasing, a shorter text would leave the end of a longer one visible.
const std::string kRewind = "\r\x1b[2K";
// The standard terminal colours. The tests expect yellow for Running, green for Succeeded, red for
// Failed and no colour for Pending.
const std::string kYellow = "\x1b[33m", kGreen = "\x1b[32m", kRed = "\x1b[31m", kReset = "\x1b[0m";

// Checks the live line frame by frame, where a frame is what stands between one rewind and the
// next.
TEST_F(LiveWaitTest, RewritesOneLineAndEndsWithTheFinalPhase) {
  acceptBuild();
  phasesInTurn({"Pending", "Running", "Succeeded"});
  auto r = onTerminal({"build", "web", "--wait", "-o", "name"});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.out, "build/web-7\n");
  // The poll interval stays 3 s, in twelve steps that move the line.
  EXPECT_EQ(clock.sleeps, std::vector<Clock::Duration>(24, 250ms));
  EXPECT_EQ(platform.count("GET", buildPath()), 3);
  // Each redraw goes back to the start of the line and clears it; no line
  // break until the final phase line.
  std::vector<std::string> frames;
  // Splits standard error at the rewinds. Text before the first rewind would not be in any frame;
  // the line-break count at the end of the test still covers it.
  for (size_t at = r.err.find(kRewind); at != std::string::npos;) {
    size_t next = r.err.find(kRewind, at + 1);
    frames.push_back(r.err.substr(at + kRewind.size(),
                                  next == std::string::npos ? std::string::npos
                                                            : next - at - kRewind.size()));
    at = next;
  }
  // The first poll draws one frame, twelve steps follow, the second poll draws one, twelve more
  // steps follow, the third poll draws one, and the final line is the last: 28 in all.
  ASSERT_EQ(frames.size(), 1 + 12 + 1 + 12 + 1 + 1u) << r.err;
  // Frames 0 and 1 are 250 ms apart and both show 0s, because only whole seconds are counted.
  // After four steps the spinner is back at its first sign, which is frame 4 at 1s. Frame 13 is
  // the second poll, at 3s, and frame 26 is the third, at 6s.
  EXPECT_EQ(frames[0], "build/web-7 Pending (0s) |");
  EXPECT_EQ(frames[1], "build/web-7 Pending (0s) /");
  EXPECT_EQ(frames[4], "build/web-7 Pending (1s) |");
  EXPECT_EQ(frames[13], "build/web-7 " + kYellow + "Running" + kReset + " (3s) |");
  EXPECT_EQ(frames[25], "build/web-7 " + kYellow + "Running" + kReset + " (6s) |");
  EXPECT_EQ(frames[26], "build/web-7 " + kGreen + "Succeeded" + kReset + " (6s) |");
  EXPECT_EQ(frames.back(), "build/web-7 " + kGreen + "Succeeded" + kReset + "\n");
  // The only line break belongs to the final phase line, so nothing scrolled while waiting.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
}

// However the wait ends, the spinner and the seconds are wiped and the last known phase is left on
// a finished line, so the error message starts below it.
TEST_F(LiveWaitTest, EveryEndLeavesTheLastPhaseOnALineOfItsOwn) {
  struct Case {
    std::string name;
    std::vector<Reply> polls;
    std::vector<std::string> flags;
    // An empty tail means more than "no ending to check": the row then requires that nothing at
    // all was written, because no phase was ever known and there is no line to close.
    std::string tail;  // what standard error ends with
  };
  // In the retry row the poll at 3 s fails, the pause lasts 1 s, and the next poll finds Failed at
  // 4 s. That is why the last live frame shows "(4s)" before the plain phase line replaces it.
  const std::vector<Case> cases = {
      {"failed", {answer(200, buildRecord("Failed", "exit 2"))}, {},
       kRewind + "build/web-7 " + kRed + "Failed" + kReset + "\n"},
      {"timed out", {answer(200, buildRecord("Running"))}, {"--timeout", "0s"},
       kRewind + "build/web-7 " + kYellow + "Running" + kReset + "\n"},
      {"failed poll", {answer(200, buildRecord("Running")), answer(500, R"({"error":"down"})")}, {},
       kRewind + "build/web-7 " + kYellow + "Running" + kReset + "\n"},
      {"no phase yet", {answer(500, R"({"error":"down"})")}, {}, ""},
      // A retry's line replaces the live line, which goes on below it.
      {"a retry, then the end", {answer(200, buildRecord("Running")), answer(503, ""),
                                 answer(200, buildRecord("Failed"))}, {},
       kRewind +
           "Warning: reading build web-7 failed: 503 Service Unavailable; trying again in 1s "
           "(1 of 3)\n" +
           kRewind + "build/web-7 " + kRed + "Failed" + kReset + " (4s) |" + kRewind +
           "build/web-7 " + kRed + "Failed" + kReset + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    acceptBuild();
    answerInTurn(buildPath(), c.polls);
    std::vector<std::string> args{"build", "web", "--wait"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = onTerminal(args);
    // Each row ends in a failure of some kind, a time-out included.
    EXPECT_NE(r.error, "");
    if (c.tail.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_THAT(r.err, EndsWith(c.tail));
    }
  }
}

TEST_F(LiveWaitTest, CtrlCLeavesThePhaseLineOpenForTheMessage) {
  acceptBuild();
  phasesInTurn({"Running"});
  // The interval is cut into steps of 250 ms, so the fifth sleep lies within the first interval,
  // before the second poll.
  clock.onSleep = [](size_t n) {
    if (n == 5) raise(SIGINT);
  };
  auto r = onTerminal({"build", "web", "--wait"});
  EXPECT_TRUE(r.interrupted) << r.error;
  // The line is redrawn over the echoed ^C and left open: the message of the
  // interruption starts with its own line break.
  EXPECT_THAT(r.err, EndsWith(kRewind + "build/web-7 " + kYellow + "Running" + kReset));
  // No sixth step follows, so the wait notices the signal as soon as the current step is over.
  EXPECT_EQ(clock.sleeps.size(), 5u);
}

// Either variable alone is enough to go back to one line per phase, and with it to whole sleeps of
// 3 s instead of twelve steps.
TEST_F(LiveWaitTest, PlainLinesWhenColourOrRewritingIsTurnedOff) {
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"NO_COLOR", "1"}, {"TERM", "dumb"}}) {
    SCOPED_TRACE(name);
    // Each variable is tested by itself, so the environment is put back after the run, before a
    // failed assertion could leave the loop.
    Env saved = env;
    env[name] = value;
    acceptBuild();
    phasesInTurn({"Pending", "Running", "Succeeded"});
    clock.sleeps.clear();
    auto r = onTerminal({"build", "web", "--wait", "-o", "name"});
    env = saved;
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.err, "build/web-7 Pending\nbuild/web-7 Running\nbuild/web-7 Succeeded\n");
    EXPECT_EQ(clock.sleeps, std::vector<Clock::Duration>(2, 3s));
  }
}

// With 16 columns the live line is cut to 15 characters: "build/web-7 " has 12, and "Suc" fills
// the rest. The last column stays free, as a line that reached it could make the terminal wrap and
// the next rewind clear the wrong row. The cut frame carries no colour, and the closing line is
// written in full.
TEST_F(LiveWaitTest, ALineWiderThanTheTerminalIsCutNotWrapped) {
  acceptBuild();
  phasesInTurn({"Succeeded"});
  auto r = onTerminal({"build", "web", "--wait", "-o", "name"}, 16);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.err, kRewind + "build/web-7 Suc" + kRewind + "build/web-7 " + kGreen +
                       "Succeeded" + kReset + "\n");
}

// ---- logs ------------------------------------------------------------------------------

const std::string kBuilds =
    R"([{"id":"b1","name":"web-1","createdAt":"2024-05-01T10:00:00Z","spec":{"applicationID":"a1"}},)"
    R"({"id":"b2","name":"api-9","createdAt":"2024-06-01T00:00:00Z","spec":{"applicationID":"a2"}},)"
    R"({"id":"b3","name":"web-2","createdAt":"2024-05-02T09:00:00Z","spec":{"applicationID":"a1"}},)"
    R"({"id":"b4","name":"web-3","createdAt":"2024-05-02T09:00:00Z","spec":{"applicationID":"a1"}},)"
    R"({"id":"b5","name":"orphan","createdAt":"2025-01-01T00:00:00Z","spec":{}}])";

// Of web's builds, b1 is a day older than b3 and b4. The build of api and the one without an
// application are newer still, and would win if the list were not narrowed to the application
// first.
TEST_F(DeliveryTest, LogsOfAnApplicationReadItsNewestBuild) {
  platform.json(shopPath("builds"), kBuilds);
  platform.json(shopPath("builds/b3/logs"), R"({"logs":"from web-2\n"})");
  // web-2 and web-3 are equally new: the one listed first wins; newer builds
  // of other applications, and a build named at the same time, do not count.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"logs", "--application", "web"}, {"logs", "web-1", "--application", "web"}}) {
    platform.clear();
    auto r = run(args);
    ASSERT_TRUE(Succeeded(r));
    EXPECT_EQ(r.out, "from web-2\n");
    EXPECT_EQ(sent(), (std::vector<std::string>{"GET " + api("/projects"),
                                                "GET " + shopPath("applications"),
                                                "GET " + shopPath("builds"),
                                                "GET " + shopPath("builds/b3/logs")}));
  }
  // A build given by name alone is read even though newer ones exist. Its log lacks a final line
  // break, and the output has one added.
  platform.json(shopPath("builds/b1/logs"), R"({"logs":"from web-1"})");
  auto named = run({"logs", "web-1"});
  ASSERT_TRUE(Succeeded(named));
  EXPECT_EQ(named.out, "from web-1\n");
}

TEST_F(DeliveryTest, LogsRefusals) {
  // The only build belongs to api, so the search for a build of web finds a list that is not empty
  // but holds nothing for it.
  platform.json(shopPath("builds"), R"([{"id":"b2","name":"api-9","spec":{"applicationID":"a2"}}])");
  EXPECT_TRUE(FailedWith(run({"logs", "--application", "web"}),
                         "no build found for application \"web\"; start one with tessarune-cli "
                         "build web"));
  EXPECT_TRUE(FailedWith(run({"logs"}), "name a build, or pass --application to read the newest "
                                        "build of an application"));
  EXPECT_TRUE(FailedWith(run({"logs", "web-1"}),
                         "build \"web-1\" not found in project \"" + kShop + "\""));
  EXPECT_TRUE(FailedWith(run({"logs", "a", "b"}), "accepts at most 1 arg(s), received 2"));
}

TEST_F(DeliveryTest, LogsPrintsTheTextOnceClosedByALineBreak) {
  platform.json(shopPath("builds"), R"([{"id":")" + kBuildID + R"(","name":"web-7"}])");
  struct Case {
    std::string answer, out;
  };
  // A missing line break at the end is added and an existing one is not doubled. An empty text, a
  // missing field and an empty body all print nothing, not even a line break.
  const std::vector<Case> cases = {
      {R"({"logs":"one\ntwo"})", "one\ntwo\n"},
      {R"({"logs":"one\ntwo\n"})", "one\ntwo\n"},
      {R"({"logs":""})", ""},
      {R"({})", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    platform.json(logPath(), c.answer);
    auto r = run({"logs", "web-7"});
    ASSERT_TRUE(Succeeded(r));
    EXPECT_EQ(r.out, c.out);
  }
  // A field of the wrong type is an error, unlike a missing one.
  platform.json(logPath(), R"({"logs":42})");
  EXPECT_TRUE(FailedWith(run({"logs", "web-7"}), "unexpected log answer: logs is not a string"));
}

// A follow repeats one pass, log first and build second, until the build has ended. It prints
// complete lines only, and remembers how far it has printed between passes.
TEST_F(DeliveryTest, FollowPrintsWholeLinesUntilTheBuildEnds) {
  platform.json(shopPath("builds"), R"([{"id":")" + kBuildID + R"(","name":"web-7"}])");
  struct Case {
    std::string name;
    // Entry i of both lists belongs to pass i, so the two have the same length in each row.
    std::vector<std::string> logs, phases;  // what each pass reads
    std::string out, error;
  };
  // First row: pass 1 prints "Step 1" and holds back " ---> run", which pass 2 prints once its
  // line is complete. Third row: 4 bytes are printed when the log shrinks to "x\ny", so the place
  // moves to the start of "y", and "yz" comes out when its line ends. Fifth row: 9 printed bytes
  // would fall inside "build web-1", so that line is passed over instead of showing "-1", and
  // printing goes on with "ok".
  const std::vector<Case> cases = {
      {"a line being written waits for its end",
       {"Step 1\n ---> run", "Step 1\n ---> running done\nStep 2\n",
        "Step 1\n ---> running done\nStep 2\nok\n"},
       {"Pending", "Running", "Succeeded"},
       "Step 1\n ---> running done\nStep 2\nok\n", ""},
      {"the unfinished last line is closed when the build ends", {"a\nb", "a\nbc"},
       {"running", "Failed"}, "a\nbc\n", "build web-7 ended as Failed"},
      {"a shorter log goes on from its own last line", {"a\nb\n", "x\ny", "x\nyz\n"},
       {"Running", "Running", "Cancelled"}, "a\nb\nyz\n", "build web-7 ended as Cancelled"},
      {"a finished build is printed once", {"all\ndone"}, {"Succeeded"}, "all\ndone\n", ""},
      {"a log written again past its old length restarts at a line start",
       {"aaaaaaaa\n", "build web-1\n", "build web-1\nok\n"}, {"Running", "Running", "Succeeded"},
       "aaaaaaaa\nok\n", ""},
      {"an empty log prints nothing", {""}, {"Error"}, "", "build web-7 ended as Error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logsInTurn(c.logs);
    phasesInTurn(c.phases);
    platform.clear();
    clock.sleeps.clear();
    auto r = run({"logs", "web-7", "--follow"});
    // A build that ended as Failed, Error or Cancelled makes the follow fail as well, although its
    // log was printed in full.
    if (c.error.empty()) {
      EXPECT_TRUE(Succeeded(r));
    } else {
      EXPECT_TRUE(FailedWith(r, c.error));
    }
    EXPECT_EQ(r.out, c.out);
    // Each pass reads the log, then the build; there is no read after the end.
    std::vector<std::string> expected{"GET " + api("/projects"), "GET " + shopPath("builds")};
    for (size_t i = 0; i < c.phases.size(); ++i) {
      expected.push_back(pollLog);
      expected.push_back(pollBuild);
    }
    EXPECT_EQ(sent(), expected);
    // A follow polls every 2 s, where a wait takes 3 s.
    EXPECT_EQ(clock.sleeps, std::vector<Clock::Duration>(c.phases.size() - 1, 2s));
  }
}

// A status of 500 is not tried again, and what was printed before the failure stays on standard
// output.
TEST_F(DeliveryTest, FollowStopsAtTheFirstFailedRequest) {
  platform.json(shopPath("builds"), R"([{"id":")" + kBuildID + R"(","name":"web-7"}])");
  answerInTurn(logPath(), {answer(200, R"({"logs":"a\n"})"), answer(500, R"({"error":"log store down"})")});
  phasesInTurn({"Running"});
  auto r = run({"logs", "web-7", "--follow"});
  EXPECT_TRUE(FailedWith(r, "log store down"));
  EXPECT_EQ(r.out, "a\n");
  EXPECT_EQ(platform.count("GET", logPath()), 2);
  // The second pass fails on its log and therefore does not go on to read the build.
  EXPECT_EQ(platform.count("GET", buildPath()), 1);
}

// ---- Ctrl-C --------------------------------------------------------------------------

TEST_F(DeliveryTest, CtrlCEndsAWaitOrAFollowWithStatus130) {
  acceptBuild();
  platform.json(shopPath("builds"), R"([{"id":")" + kBuildID + R"(","name":"web-7"}])");
  // The log ends in an unfinished line, which would be printed only once its line or the build had
  // ended. An interruption is neither, so "part" must not appear.
  logsInTurn({"a\npart"});
  phasesInTurn({"Running"});
  struct sigaction before {};
  // Passing no new action only reads the handler in force, to be compared after each run.
  sigaction(SIGINT, nullptr, &before);
  // The user presses Ctrl-C during the second sleep.
  clock.onSleep = [](size_t n) {
    if (n == 2) raise(SIGINT);
  };
  for (const auto& args : std::vector<std::vector<std::string>>{{"build", "web", "--wait"},
                                                                {"logs", "web-7", "--follow"}}) {
    SCOPED_TRACE(args[0]);
    // The hook waits for the second sleep, so the count has to start again for the second command
    // or the signal would not be raised.
    clock.sleeps.clear();
    platform.clear();
    auto r = run(args);
    // 130 is the shell's usual status for a command ended by SIGINT: 128 plus the signal's number,
    // 2.
    EXPECT_EQ(r.status, 130);
    // The message opens with a line break because the terminal has just echoed ^C on the current
    // line. It is not an error, so the "Error:" prefix is ruled out below.
    EXPECT_THAT(r.err, EndsWith("\ninterrupted; build web-7 goes on running on the platform, check "
                                "with tessarune-cli get builds -p shop\n"));
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr("Error:")));
    EXPECT_EQ(clock.sleeps.size(), 2u);
    EXPECT_EQ(platform.count("GET", buildPath()), 2) << "no request after Ctrl-C";
    if (args[0] == "logs") {
      EXPECT_EQ(r.out, "a\n") << "the unfinished line stays back";
    }
    struct sigaction after {};
    sigaction(SIGINT, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler) << "the handler is only there while waiting";
  }
}

// ---- a platform that stalls, rewrites its log, or writes terminal sequences -----------

class HostilePlatformTest : public ::testing::Test {
 protected:
  HostilePlatformTest() {
    hostile.on(api("/projects"), HostileServer::Answer(200, kProjectsJSON));
    hostile.on(shopPath("applications"), HostileServer::Answer(200, kApps));
    hostile.on(shopPath("applications/a1/build"), HostileServer::Answer(201, buildRecord("Pending")));
    hostile.on(shopPath("builds"),
               HostileServer::Answer(200, R"([{"id":")" + kBuildID + R"(","name":"web-7"}])"));
  }
  // run: the command line against the hostile platform, and how long it took.
  Result run(const std::vector<std::string>& args, std::chrono::milliseconds* took = nullptr) {
    // Measured on the real clock, as the fake one does not move while a request hangs.
    const auto start = std::chrono::steady_clock::now();
    Result r = RunCli(args, env, "", clock.clock());
    if (took) {
      *took = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start);
    }
    return r;
  }
  // A poll that hangs for longer than any test runs.
  static HostileServer::Act hang(const std::string& body) {
    return HostileServer::Hang(std::chrono::minutes(2), body);
  }

  // Members are built in the order they are declared. The environment below takes the server's
  // address and the paths in the temporary directory, so both must stand above it.
  HostileServer hostile;
  TempDir home;
  FakeClock clock;
  Env env{{"HOME", home.path()},
          {"TESSARUNE_CONFIG", home.file("config.yaml")},
          {"TESSARUNE_SERVER", hostile.url()},
          {"TESSARUNE_TOKEN", kTestToken},
          {"TESSARUNE_PROJECT", "shop"}};
};

TEST_F(HostilePlatformTest, AStalledPollEndsTheWaitAtItsDeadline) {
  const std::string timedOut = "waiting for build web-7; it may still be running, check with "
                               "tessarune-cli get builds -p shop";
  // The first poll hangs; so does the second, made after one good poll.
  for (const bool first : {true, false}) {
    SCOPED_TRACE(first ? "first poll" : "second poll");
    std::vector<HostileServer::Act> polls;
    if (!first) polls.push_back(HostileServer::Answer(200, buildRecord("Running")));
    polls.push_back(hang(buildRecord("Succeeded")));
    hostile.onTurns(buildPath(), polls);
    std::chrono::milliseconds took{};
    auto r = run({"build", "web", "--wait", "--timeout", "1s"}, &took);
    EXPECT_TRUE(EndedWith(r, "timed out after 1s " + timedOut));
    // The poll has the 2 s a poll gets at least, not the 60 s of a request.
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LT(took, std::chrono::seconds(10));
  }
}

// A connection that breaks, before or during the answer, is a poll that may
// pass: it is tried again, in a wait and in a follow alike.
TEST_F(HostilePlatformTest, APollWhoseConnectionBreaksIsTriedAgain) {
  HostileServer::Act reset;
  // Drops the connection before any answer, while ResetMidBody drops it after part of the body has
  // been sent.
  reset.reset = true;
  const std::string record = buildRecord("Running");
  struct Case {
    std::vector<std::string> args;
    std::vector<HostileServer::Act> builds, logs;
    std::string out;
  } cases[] = {
      {{"build", "web", "--wait", "-o", "name"},
       {HostileServer::ResetMidBody(record), reset,
        HostileServer::Answer(200, buildRecord("Succeeded"))},
       {},
       "build/web-7\n"},
      {{"logs", "web-7", "--follow"},
       {HostileServer::Answer(200, record), reset,
        HostileServer::Answer(200, buildRecord("Succeeded"))},
       {HostileServer::Log("a\n"), HostileServer::ResetMidBody(R"({"logs":"a\nb\n"})"),
        HostileServer::Answer(503, ""), HostileServer::Log("a\nb\n")},
       "a\nb\n"},
  };
  // The wait breaks on two polls in a row and succeeds on the third. The follow reads "a", finds
  // the build running, then needs three attempts for the next log and two for the next build. That
  // makes 2 retries for the first row and 1 + 1 + 1 = 3 for the second.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    hostile.onTurns(buildPath(), c.builds);
    if (!c.logs.empty()) hostile.onTurns(logPath(), c.logs);
    auto r = run(c.args);
    ASSERT_TRUE(Succeeded(r));
    // The log that broke off in mid-body adds nothing, so "b" is printed once, from the complete
    // answer.
    EXPECT_EQ(r.out, c.out);
    int retries = 0;
    // Each retry writes one warning with this phrase, so counting the phrase counts the retries.
    for (size_t at = r.err.find("; trying again in "); at != std::string::npos;
         at = r.err.find("; trying again in ", at + 1)) {
      ++retries;
    }
    EXPECT_EQ(retries, c.logs.empty() ? 2 : 3) << r.err;
  }
}

// The signal comes while the command is blocked inside a request, not between two polls as in the
// test on the fake clock.
TEST_F(HostilePlatformTest, CtrlCEndsAStalledRequestAtOnce) {
  const std::string message = "\ninterrupted; build web-7 goes on running on the platform, "
                              "check with tessarune-cli get builds -p shop\n";
  hostile.on(buildPath(), hang(buildRecord("Succeeded")));
  hostile.on(logPath(), hang(R"({"logs":"late\n"})"));
  struct sigaction before {};
  sigaction(SIGINT, nullptr, &before);
  struct Case {
    std::vector<std::string> args;
    std::string stalled;  // the request Ctrl-C comes during
  } cases[] = {
      {{"build", "web", "--wait"}, "GET " + buildPath()},
      {{"logs", "web-7", "--follow"}, "GET " + logPath()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // Ctrl-C comes once the stalled request has reached the platform (the
    // wait's handler is in place by then).
    const size_t earlier = hostile.requests().size();
    std::thread user([&] {
      // Looks for up to 1000 x 10 ms, about 10 s, and then gives up without raising the signal, so
      // join() below cannot block for ever.
      for (int i = 0; i < 1000; ++i) {
        const auto seen = hostile.requests();
        // The list was longer than the old count when copied, so the search starts at a valid
        // place within it.
        if (seen.size() > earlier && std::find(seen.begin() + static_cast<long>(earlier), seen.end(),
                                              c.stalled) != seen.end()) {
          // Leaves the client time to settle into waiting for the answer after the server has
          // noted the request.
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          // raise() delivers the signal to the calling thread, so the handler runs here while the
          // command is blocked in the other thread. The command has to learn of it from what the
          // handler does, not from an interrupted system call of its own.
          raise(SIGINT);
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    std::chrono::milliseconds took{};
    auto r = run(c.args, &took);
    // The thread has to be joined before it goes out of scope, since destroying a joinable
    // std::thread ends the program.
    user.join();
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_THAT(r.err, EndsWith(message));
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr("Error:")));
    // Well under the two minutes of the hang, so it was the signal that ended the request.
    EXPECT_LT(took, std::chrono::seconds(5));
  }
  struct sigaction after {};
  sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST_F(HostilePlatformTest, AFollowedLogNeverShowsPartOfALine) {
  // The log is cut and written again to a greater length between two reads.
  hostile.onTurns(logPath(), {HostileServer::Log("Step 1/3 : FROM base\n"),
                              HostileServer::Log("x\n"), HostileServer::Log("build web-7 done\n"),
                              HostileServer::Log("build web-7 done\npushed\n")});
  hostile.onTurns(buildPath(), {HostileServer::Answer(200, buildRecord("Running")),
                                HostileServer::Answer(200, buildRecord("Running")),
                                HostileServer::Answer(200, buildRecord("Running")),
                                HostileServer::Answer(200, buildRecord("Succeeded"))});
  auto r = run({"logs", "web-7", "--follow"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out, "Step 1/3 : FROM base\npushed\n");
}

// What a run of args writes to standard output when that is taken for a
// terminal.
std::string onTerminal(const Env& env, FakeClock& clock, const std::vector<std::string>& args) {
  std::istringstream in;
  std::ostringstream out, err;
  cmd::App a(in, out, err, env, clock.clock());
  // Marks standard output as a terminal of 80 columns, which is what turns on the rewriting of
  // control characters.
  a.outTerminal = {true, 80};
  cmd::CommandPtr root = tr::cmd::rootCommand(a);
  cli::Run(*root, args, out, err);
  return out.str();
}

TEST_F(HostilePlatformTest, LogsOnATerminalPassOnlyColoursLineBreaksAndTabs) {
  const std::string& log = HostileServer::kTerminalLog;
  // Colour sequences, tabs, line breaks and a carriage return directly before a line break pass
  // unchanged. Other escape sequences, the bell character and a lone carriage return appear as
  // visible text such as \x1b, \x07 and \r, so the log can neither drive the terminal nor
  // overwrite a line already shown.
  const std::string shown =
      "\x1b[1;32mStep 1/2\x1b[0m\tFROM base\n"
      "\\x1b]52;c;cm0gLXJmIH4K\\x07clipboard\n"
      "\\x1b]0;owned\\x07title\r\n"
      "\\x1b[2J\\x1b[Hcleared\\rforged\n";
  hostile.on(logPath(), HostileServer::Log(log));
  hostile.on(buildPath(), HostileServer::Answer(200, buildRecord("Succeeded")));
  // Printing once and following have to treat the text alike. The build has already succeeded, so
  // the follow needs a single pass.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"logs", "web-7"}, {"logs", "web-7", "--follow"}}) {
    SCOPED_TRACE(args.back());
    EXPECT_EQ(onTerminal(env, clock, args), shown);
    // A file or a pipe gets the log exactly as sent.
    auto r = run(args);
    ASSERT_TRUE(Succeeded(r));
    // The same log, but without a terminal: no byte may be changed, since the output may be stored
    // or compared.
    EXPECT_EQ(r.out, log);
  }
}

// ---- release ----------------------------------------------------------------------------

std::string releases(const std::vector<std::string>& createdAt) {
  boost::json::array list;
  for (size_t i = 0; i < createdAt.size(); ++i) {
    boost::json::object r{{"id", "r" + std::to_string(i)}, {"name", "web-v" + std::to_string(i)}};
    if (!createdAt[i].empty()) r["createdAt"] = createdAt[i];
    list.push_back(r);
  }
  return boost::json::serialize(list);
}

// Times are compared as instants, and as bytes only when they are not date-times.
TEST_F(DeliveryTest, LatestIsTheNewestReleaseByTime) {
  struct Case {
    std::string name;
    std::vector<std::string> createdAt;
    int newest;
  };
  // Byte order would get several rows wrong: "." sorts before "Z", so 09:00:00.5Z would look older
  // than 09:00:00Z. 11:00 at +02:00 is 09:00 UTC and so older than 10:00Z, though its text is
  // greater. In the last row "build 9" wins by bytes because "9" sorts after "1".
  const std::vector<Case> cases = {
      {"later day", {"2024-05-01T10:00:00Z", "2024-05-02T09:00:00Z"}, 1},
      {"a fraction is later than the whole second",
       {"2024-05-02T09:00:00Z", "2024-05-02T09:00:00.5Z"}, 1},
      {"trailing zeros dropped", {"2024-05-02T09:00:00.5Z", "2024-05-02T09:00:00.55Z"}, 1},
      {"other zones", {"2024-05-02T11:00:00+02:00", "2024-05-02T10:00:00Z"}, 1},
      {"the same instant written twice: listed first wins",
       {"2024-05-02T11:00:00+02:00", "2024-05-02T09:00:00Z"}, 0},
      {"equal texts: listed first wins", {"2024-05-02T09:00:00Z", "2024-05-02T09:00:00Z"}, 0},
      {"no creation time goes last", {"", "2020-01-01T00:00:00Z", ""}, 1},
      {"not date-times: byte-wise", {"build 9", "build 10"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform.json(shopPath("releases"), releases(c.createdAt));
    const std::string id = "r" + std::to_string(c.newest);
    // Only the expected release accepts the approval, and the exact list of requests below would
    // show any other choice.
    platform.on("POST", shopPath("releases/" + id + "/approve"), 200, "{}");
    platform.clear();
    auto r = run({"release", "approve", "--latest"});
    ASSERT_TRUE(Succeeded(r));
    EXPECT_EQ(r.out, "release/web-v" + std::to_string(c.newest) + " approve requested for shop\n");
    EXPECT_EQ(sent(), (std::vector<std::string>{"GET " + api("/projects"),
                                                "GET " + shopPath("releases"),
                                                "POST " + shopPath("releases/" + id + "/approve") +
                                                    " {}"}));
  }
}

// Covers choosing by name, passing on the platform's own refusal, and the refusals the command
// makes itself.
TEST_F(DeliveryTest, ReleaseActionsByNameOrLatest) {
  platform.json(shopPath("releases"),
                releases({"2024-05-01T10:00:00Z", "2024-05-02T09:00:00Z"}));
  platform.on("POST", shopPath("releases/r0/rollback"), 201, "{}");
  // A name wins over --latest.
  auto r = run({"release", "rollback", "web-v0", "--latest"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out, "release/web-v0 rollback requested for shop\n");
  // The action needs no data, but it still sends an empty JSON object with the matching content
  // type.
  EXPECT_EQ(platform.requests().back().body, "{}");
  EXPECT_EQ(platform.requests().back().header("content-type"), "application/json");

  platform.on("POST", shopPath("releases/r1/approve"), 409,
              R"({"error":"release web-v1 is Deployed, not awaiting approval"})");
  EXPECT_TRUE(FailedWith(run({"release", "approve", "web-v1"}),
                         "release web-v1 is Deployed, not awaiting approval"));
  EXPECT_TRUE(FailedWith(run({"release", "approve"}), "name a release or pass --latest"));
  EXPECT_TRUE(FailedWith(run({"release", "approve", "web-v9"}),
                         "release \"web-v9\" not found in project \"" + kShop + "\""));
  EXPECT_TRUE(FailedWith(run({"release", "rollback", "a", "b"}),
                         "accepts at most 1 arg(s), received 2"));
  platform.json(shopPath("releases"), "[]");
  EXPECT_TRUE(FailedWith(run({"release", "rollback", "--latest"}),
                         "this project has no releases yet; start one with tessarune-cli build"));

  // The same words got "name a release or pass --latest" above. Without a project the missing
  // project is reported instead, so that check comes first.
  env.erase("TESSARUNE_PROJECT");
  platform.clear();
  EXPECT_TRUE(FailedWith(run({"release", "approve"}),
                         "a project is required: pass -p/--project NAME, or run tessarune-cli "
                         "config set-project NAME"));
  EXPECT_THAT(sent(), IsEmpty());
}

// The approval goes to the identifier given, and as the list of projects has no name for it, the
// confirmation shows the identifier as well.
TEST_F(DeliveryTest, ReleaseConfirmationFallsBackToTheProjectIdentifier) {
  const std::string unlisted = "5a0e00000000000000000000000000ff";
  env["TESSARUNE_PROJECT"] = unlisted;
  const std::string base = "/api/v1/projects/" + unlisted + "/releases";
  platform.json(base, releases({"2024-05-01T10:00:00Z"}));
  platform.on("POST", base + "/r0/approve", 200, "{}");
  auto r = run({"release", "approve", "--latest"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out, "release/web-v0 approve requested for " + unlisted + "\n");
}

// Releases of web (a1) and api (a2); r5 of web is deployed, r3 of web was
// never approved, r6 of api is the newest of all.
const std::string kAppReleases = R"([
  {"id":"r1","name":"web-v1","createdAt":"2024-05-01T10:00:00Z","spec":{"applicationID":"a1"},"status":{"phase":"Superseded"}},
  {"id":"r2","name":"web-v2","createdAt":"2024-05-02T10:00:00Z","spec":{"applicationID":"a1"},"status":{"phase":"Superseded"}},
  {"id":"r3","name":"web-v3","createdAt":"2024-05-03T10:00:00Z","spec":{"applicationID":"a1"},"status":{"phase":"AwaitingApproval"}},
  {"id":"r4","name":"api-v1","createdAt":"2024-05-04T10:00:00Z","spec":{"applicationID":"a2"},"status":{"phase":"Deployed"}},
  {"id":"r5","name":"web-v4","createdAt":"2024-05-05T10:00:00Z","spec":{"applicationID":"a1"},"status":{"phase":"Deployed"}},
  {"id":"r6","name":"api-v2","createdAt":"2024-05-06T10:00:00Z","spec":{"applicationID":"a2"},"status":{"phase":"AwaitingApproval"}},
  {"id":"r7","name":"web-v5","createdAt":"2024-05-07T10:00:00Z","spec":{"applicationID":"a1"},"status":{"phase":"AwaitingApproval"}}
])";

TEST_F(DeliveryTest, LatestAndPreviousOfOneApplication) {
  platform.json(shopPath("releases"), kAppReleases);
  // --latest goes by time alone, whatever the phase: for web it picks r7, which still awaits
  // approval. --previous starts at the deployed r5 and passes over r3, which was never deployed,
  // to reach r2.
  struct Case {
    std::vector<std::string> args;
    std::string id, name;
  } cases[] = {
      {{"approve", "--latest"}, "r7", "web-v5"},  // of the project, as before
      {{"approve", "--latest", "--application", "api"}, "r6", "api-v2"},
      {{"rollback", "--latest", "--application", "web"}, "r7", "web-v5"},
      // web-v4 is deployed; web-v3 never was, so web-v2 is the one before.
      {{"rollback", "--previous", "--application", "web"}, "r2", "web-v2"},
      // A name wins over the flags.
      {{"rollback", "web-v1", "--previous", "--application", "web"}, "r1", "web-v1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const std::string action = c.args.front();
    // Registered per row, as the first word of the row is also the last part of the path.
    platform.on("POST", shopPath("releases/" + c.id + "/" + action), 200, "{}");
    platform.clear();
    std::vector<std::string> words{"release"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    auto r = run(words);
    ASSERT_TRUE(Succeeded(r));
    EXPECT_EQ(r.out, "release/" + c.name + " " + action + " requested for shop\n");
    EXPECT_EQ(sent().back(), "POST " + shopPath("releases/" + c.id + "/" + action) + " {}");
  }
  // One run is checked request by request: the application's name is first turned into a1, and
  // then the list of releases is read once for both the deployed release and the one before it.
  platform.clear();
  ASSERT_TRUE(Succeeded(run({"release", "rollback", "--previous", "--application", "web"})));
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        "GET " + api("/projects"), "GET " + shopPath("applications"),
                        "GET " + shopPath("releases"),
                        "POST " + shopPath("releases/r2/rollback") + " {}"}));
}

// Separates refusals that need only the flags from those that need the platform's lists.
TEST_F(DeliveryTest, ReleasesOfOneApplicationRefusals) {
  struct Case {
    std::vector<std::string> args;
    std::string releases, error;
    // True where the flags alone decide. The other rows may read lists but must not send an
    // action.
    bool sendsNothing;
  } cases[] = {
      {{"rollback", "--previous"}, kAppReleases,
       "--previous needs --application: the release before the deployed one is a release of "
       "one application", true},
      {{"rollback", "--previous", "--latest", "--application", "web"}, kAppReleases,
       "pass --latest or --previous, not both", true},
      {{"approve", "--application", "web"}, kAppReleases,
       "--application picks a release with --latest; pass one of them, or name the release", true},
      {{"approve", "--previous", "--application", "web"}, kAppReleases,
       "unknown flag: --previous", true},
      {{"approve", "--latest", "--application", "nosuch"}, kAppReleases,
       "application \"nosuch\" not found in project \"" + kShop + "\"", false},
      {{"approve", "--latest", "--application", "web"}, R"([{"id":"r4","name":"api-v1","spec":{"applicationID":"a2"}}])",
       "application \"web\" has no releases yet; start one with tessarune-cli build web", false},
      {{"rollback", "--previous", "--application", "web"},
       R"([{"id":"r3","name":"web-v3","spec":{"applicationID":"a1"},"status":{"phase":"AwaitingApproval"}}])",
       "application \"web\" has no deployed release to roll back from", false},
      {{"rollback", "--previous", "--application", "web"},
       R"([{"id":"r1","name":"web-v1","createdAt":"2024-05-01T10:00:00Z","spec":{"applicationID":"a1"},"status":{"phase":"AwaitingApproval"}},)"
       R"({"id":"r2","name":"web-v2","createdAt":"2024-05-02T10:00:00Z","spec":{"applicationID":"a1"},"status":{"phase":"Deployed"}}])",
       "application \"web\" has nothing to roll back to: no release older than web-v2, the one "
       "deployed, was ever deployed", false},
      {{"rollback", "web-v1", "--application", "api"}, kAppReleases,
       "release \"web-v1\" is not a release of application \"api\"", false},
      {{"approve", "api-v2", "--application", "web"}, kAppReleases,
       "release \"api-v2\" is not a release of application \"web\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    platform.json(shopPath("releases"), c.releases);
    platform.clear();
    std::vector<std::string> words{"release"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    auto r = run(words);
    EXPECT_TRUE(FailedWith(r, c.error)) << r.err;
    // Holds for every row: a refused command changes nothing on the platform, so each request it
    // made is a GET.
    for (const std::string& request : sent()) EXPECT_THAT(request, ::testing::StartsWith("GET "));
    if (c.sendsNothing) {
      EXPECT_THAT(sent(), IsEmpty());
    }
  }
}

// A deployed rollback stands for the release it rolled back to, so a
// repeated --previous keeps walking back instead of returning to the release
// the rollback replaced.
TEST_F(DeliveryTest, PreviousWalksBackPastRollbacks) {
  // Release n gets the identifier rn, the name web-vn and the n-th of May as its day. The zero
  // before n is fixed text, so n has to be from 1 to 9. A rollback can name its target by either
  // name or identifier.
  auto release = [](int n, const std::string& phase, const std::string& rollbackOf) {
    std::string spec = R"({"applicationID":"a1")";
    if (!rollbackOf.empty()) spec += R"(,"rollbackOf":")" + rollbackOf + "\"";
    return R"({"id":"r)" + std::to_string(n) + R"(","name":"web-v)" + std::to_string(n) +
           R"(","createdAt":"2024-05-0)" + std::to_string(n) + R"(T10:00:00Z","spec":)" + spec +
           R"(},"status":{"phase":")" + phase + "\"}}";
  };
  auto list = [](std::initializer_list<std::string> items) {
    std::string out = "[";
    // The text holds just "[" before the first item, so a size above 1 means that a comma is
    // needed.
    for (const auto& item : items) out += (out.size() > 1 ? "," : "") + item;
    return out + "]";
  };
  // In the chain, r5 points to r4 and r4 to web-v3, so v3 counts as deployed and v2 is the one
  // before. Where r3 and r2 name each other, the walk goes from r3 to the older r2 and stops
  // there, because r2 names a newer release; the answer is r1. A target that is not listed leaves
  // the rollback standing for itself. Only phases that show a past deployment qualify, so Failed,
  // Pending and AwaitingApproval are passed over.
  struct Case {
    const char* what;
    std::string releases, id, error;
  } cases[] = {
      {"v4 rolled back to v2 by name: v1 is next",
       list({release(1, "Superseded", ""), release(2, "Superseded", ""),
             release(3, "Superseded", ""), release(4, "Deployed", "web-v2")}),
       "r1", ""},
      {"a chain of rollbacks, by identifier and by name",
       list({release(1, "Superseded", ""), release(2, "Superseded", ""),
             release(3, "Superseded", ""), release(4, "Superseded", "web-v3"),
             release(5, "Deployed", "r4")}),
       "r2", ""},
      {"a release awaiting approval is passed over after the walk too",
       list({release(1, "Superseded", ""), release(2, "AwaitingApproval", ""),
             release(3, "Superseded", ""), release(4, "Deployed", "web-v3")}),
       "r1", ""},
      {"a rollback of a release not listed counts as its own",
       list({release(1, "Superseded", ""), release(2, "Deployed", "web-v0")}), "r1", ""},
      {"a rollback that names a newer release does not loop",
       list({release(1, "Superseded", ""), release(2, "Superseded", "r3"),
             release(3, "Deployed", "r2")}),
       "r1", ""},
      {"back at the oldest release",
       list({release(1, "Superseded", ""), release(2, "Superseded", ""),
             release(3, "Deployed", "web-v1")}),
       "", "application \"web\" has nothing to roll back to: no release older than web-v1, "
           "whose image web-v3 deployed again, was ever deployed"},
      {"a release that failed is no target",
       list({release(1, "Superseded", ""), release(2, "Failed", ""), release(3, "Deployed", "")}),
       "r1", ""},
      {"nor one in a phase that is not known to have deployed",
       list({release(1, "Superseded", ""), release(2, "Pending", ""), release(3, "Deployed", "")}),
       "r1", ""},
      {"with only failed releases before, none",
       list({release(1, "Failed", ""), release(2, "Deployed", "")}),
       "", "application \"web\" has nothing to roll back to: no release older than web-v2, the "
           "one deployed, was ever deployed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform.json(shopPath("releases"), c.releases);
    // Rows with an error have no identifier and expect no POST, so none is scripted for them.
    if (!c.id.empty()) platform.on("POST", shopPath("releases/" + c.id + "/rollback"), 200, "{}");
    platform.clear();
    auto r = run({"release", "rollback", "--previous", "--application", "web"});
    if (c.error.empty()) {
      ASSERT_TRUE(Succeeded(r)) << r.err;
      EXPECT_EQ(sent().back(), "POST " + shopPath("releases/" + c.id + "/rollback") + " {}");
    } else {
      EXPECT_TRUE(FailedWith(r, c.error)) << r.err;
      for (const std::string& request : sent()) EXPECT_THAT(request, ::testing::StartsWith("GET "));
    }
  }
}

// The platform sends the releases of the whole project, and the command keeps those of the
// application before it sorts or prints.
TEST_F(DeliveryTest, ReleaseListOfOneApplication) {
  platform.json(shopPath("releases"), kAppReleases);
  auto r = run({"release", "list", "--application", "api", "-o", "name"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out, "release/api-v1\nrelease/api-v2\n");
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET " + api("/projects"),
                                              "GET " + shopPath("applications"),
                                              "GET " + shopPath("releases")}));
  // The listing flags work on what is kept.
  auto sorted = run({"release", "list", "--application", "web", "--sort-by", "status.phase",
                     "--no-headers", "-o", "name"});
  ASSERT_TRUE(Succeeded(sorted));
  // Sorted by phase: AwaitingApproval (v3, v5), Deployed (v4), Superseded (v1, v2). Equal phases
  // keep the order of the platform's list.
  EXPECT_EQ(sorted.out, "release/web-v3\nrelease/web-v5\nrelease/web-v4\nrelease/web-v1\n"
                        "release/web-v2\n");
  platform.clear();
  // An empty field path is refused before any request, while the unknown application below can
  // only be found out by reading the list.
  EXPECT_TRUE(FailedWith(run({"release", "list", "--application", "web", "--sort-by", ""}),
                         "--sort-by needs a field path, for example --sort-by createdAt"));
  EXPECT_THAT(sent(), IsEmpty());
  EXPECT_TRUE(FailedWith(run({"release", "list", "--application", "nosuch"}),
                         "application \"nosuch\" not found in project \"" + kShop + "\""));
}

TEST_F(DeliveryTest, ReleaseListPrintsLikeGet) {
  platform.json(shopPath("releases"), "[]");
  auto empty = run({"release", "list"});
  ASSERT_TRUE(Succeeded(empty));
  // The notice for an empty list goes to standard error, so a script that reads standard output
  // gets nothing to misread.
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.err, "No releases found in project " + kShop + ".\n");

  platform.json(shopPath("releases"), releases({"2024-05-01T10:00:00Z", ""}));
  auto names = run({"releases", "list", "-o", "name"});
  ASSERT_TRUE(Succeeded(names));
  EXPECT_EQ(names.out, "release/web-v0\nrelease/web-v1\n") << "listed in the platform's order";
  auto json = run({"release", "list", "-o", "json"});
  ASSERT_TRUE(Succeeded(json));
  // A list prints as an array, whereas the finished build of a wait prints as one object.
  EXPECT_TRUE(boost::json::parse(json.out).is_array());

  EXPECT_TRUE(FailedWith(run({"release", "list", "extra"}),
                         "unknown command \"extra\" for \"tessarune-cli release list\""));
}

}  // namespace
}  // namespace tr::testing

namespace tr::testing {
namespace {

// The first pass prints "a" and finds the build running. After one pause of 2 s the second prints
// "b" and finds it ended, exactly as with the long flag.
TEST_F(DeliveryTest, DashFIsTheShorthandOfFollow) {
  platform.json(shopPath("builds"), R"([{"id":")" + kBuildID + R"(","name":"web-7"}])");
  logsInTurn({"a\n", "a\nb\n"});
  phasesInTurn({"Running", "Succeeded"});
  auto r = run({"logs", "web-7", "-f"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out, "a\nb\n");
  EXPECT_EQ(clock.sleeps, std::vector<Clock::Duration>{std::chrono::seconds(2)});
}

}  // namespace
}  // namespace tr::testing
