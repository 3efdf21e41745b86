// Delivery against the emulator: build and wait, follow a log that the
// platform writes line by line, approve and roll back releases, and Ctrl-C
// during a wait of the real program.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/strings.h"
#include "fixture.h"

namespace tr::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Drives the CLI through builds, logs, releases and an interrupted wait against an emulated
// platform, comparing its output with exact text and with what the platform itself stores. One
// fixture moves builds on after a few polls and runs the CLI in-process on a fake clock, whose
// recorded sleeps show the polling rhythm. The other holds builds back and starts the real binary,
// because Ctrl-C needs a separate process that is truly asleep. Steps within a test build on each
// other: release and build numbers such as v2 or v3 depend on the commands run before.
class Delivery : public PlatformTest {
 protected:
  emulator::Options EmulatorOptions() const override {
    auto o = PlatformTest::EmulatorOptions();
    o.pollsPerPhase = 2;
    return o;
  }
  // Runs the CLI in-process; its waits take no real time.
  Result RunFast(const std::vector<std::string>& args) {
    return RunCli(args, env, "", clock.clock());
  }
  // Reads the log straight from the API, bypassing the CLI, so it can serve as the expected value
  // for the logs command. The path needs the build's identifier, hence the lookup by name.
  std::string Log(const std::string& build) {
    auto answer = Api("GET", "/projects/" + ProjectID() + "/builds/" +
                                 platform->IdOf("/projects/" + ProjectID() + "/builds", build) +
                                 "/logs");
    return std::string(answer.body.at("logs").as_string());
  }
  // One clock serves every RunFast call of a test, so a check of its sleeps covers all the runs
  // before it.
  FakeClock clock;
};

TEST_F(Delivery, BuildWaitLogsAndApproveAManualRelease) {
  auto built = RunFast({"build", emulator::kSampleApi, "-p", "sample-project", "--wait", "-o", "name"});
  ASSERT_TRUE(Succeeded(built));
  EXPECT_EQ(built.out, "build/sample-api-1\n");
  // Progress goes to stderr and only the name to stdout. A phase that several polls see is still
  // printed once.
  EXPECT_EQ(built.err,
            "build/sample-api-1 Pending\nbuild/sample-api-1 Running\nbuild/sample-api-1 Succeeded\n");
  // Two polls in Pending and two in Running each end in a 3-second sleep; the fifth poll sees
  // Succeeded and returns without sleeping, which makes four.
  EXPECT_EQ(clock.sleeps, std::vector<Clock::Duration>(4, 3s));

  auto logs = RunFast({"logs", "--application", emulator::kSampleApi, "-p", "sample-project"});
  ASSERT_TRUE(Succeeded(logs));
  EXPECT_EQ(logs.out, Log("sample-api-1"));
  EXPECT_THAT(logs.out, HasSubstr("Build succeeded\n"));

  // The manual application's release is the newest in the project.
  auto approved = RunFast({"release", "approve", "--latest", "-p", "sample-project"});
  ASSERT_TRUE(Succeeded(approved));
  EXPECT_EQ(approved.out, "release/sample-api-v1 approve requested for sample-project\n");

  auto rolled = RunFast({"release", "rollback", "sample-web-app-v1", "-p", "sample-project"});
  ASSERT_TRUE(Succeeded(rolled));
  EXPECT_EQ(rolled.out, "release/sample-web-app-v1 rollback requested for sample-project\n");

  auto list = RunFast({"release", "list", "-p", "sample-project"});
  ASSERT_TRUE(Succeeded(list));
  std::vector<std::string> lines;
  for (const auto& line : Split(list.out, '\n')) {
    // The space after each name ends the match there, so a name that merely begins the same, such
    // as sample-api-v10, is not picked up.
    if (line.starts_with("sample-api-v1 ") || line.starts_with("sample-web-app-v2 ")) {
      lines.push_back(line);
    }
  }
  // An assertion that stops the test, since the next lines index both entries. They also rely on
  // the listing putting sample-api before sample-web-app.
  ASSERT_EQ(lines.size(), 2u) << list.out;
  EXPECT_THAT(lines[0], HasSubstr("Deployed"));  // sample-api-v1, approved
  EXPECT_THAT(lines[1], HasSubstr("Deployed"));  // the rollback of sample-web-app

  auto again = RunFast({"release", "approve", "sample-api-v1", "-p", "sample-project"});
  EXPECT_TRUE(Failed(again));
  EXPECT_THAT(again.err, HasSubstr("release sample-api-v1 is Deployed, not awaiting approval"));
}

TEST_F(Delivery, RollbackPreviousGoesBackOneReleaseOfTheApplication) {
  // sample-web-app-v2 is built and deployed over v1; sample-api waits for
  // approval with the newest release of the project.
  ASSERT_TRUE(Succeeded(RunFast({"build", emulator::kSampleWebApp, "-p", "sample-project", "--wait"})));
  ASSERT_TRUE(Succeeded(RunFast({"build", emulator::kSampleApi, "-p", "sample-project", "--wait"})));

  // Without --application, --latest would pick sample-api's release, which does await approval.
  // Being refused over sample-web-app-v2 shows that the filter is applied before the newest is
  // chosen.
  auto latest = RunFast({"release", "approve", "--latest", "--application", emulator::kSampleWebApp,
                         "-p", "sample-project"});
  EXPECT_THAT(latest.err, HasSubstr("release sample-web-app-v2 is Deployed, not awaiting approval"));

  auto rolled = RunFast({"release", "rollback", "--previous", "--application",
                         emulator::kSampleWebApp, "-p", "sample-project"});
  ASSERT_TRUE(Succeeded(rolled)) << rolled.err;
  EXPECT_EQ(rolled.out, "release/sample-web-app-v1 rollback requested for sample-project\n");

  // The rollback is a new release of v1's image, now deployed.
  auto mine = RunFast({"release", "list", "--application", emulator::kSampleWebApp, "-p",
                       "sample-project", "-o", "name", "--sort-by", "createdAt"});
  ASSERT_TRUE(Succeeded(mine));
  EXPECT_EQ(mine.out,
            "release/sample-web-app-v1\nrelease/sample-web-app-v2\nrelease/sample-web-app-v3\n");
  auto images = RunFast({"release", "list", "--application", emulator::kSampleWebApp, "-p",
                         "sample-project", "-o", "json", "--jq",
                         ".[] | [.name, .spec.image, .status.phase] | join(\" \")"});
  ASSERT_TRUE(Succeeded(images)) << images.err;
  const auto lines = Split(images.out, '\n');
  // At least three, so the check holds whether or not Split yields an empty piece after the last
  // newline. The indexes below need v1 first and v3 third.
  ASSERT_GE(lines.size(), 3u) << images.out;
  const std::string v1Image = Split(lines[0], ' ').at(1);
  EXPECT_THAT(lines[2], HasSubstr("sample-web-app-v3 " + v1Image + " Deployed"));

  // v3 stands for v1, the first release: there is nothing further back, and
  // v2, the release just rolled back from, is not offered again.
  auto again = RunFast({"release", "rollback", "--previous", "--application",
                        emulator::kSampleWebApp, "-p", "sample-project"});
  EXPECT_TRUE(Failed(again));
  EXPECT_THAT(again.err, HasSubstr("has nothing to roll back to: no release older than "
                                   "sample-web-app-v1, whose image sample-web-app-v3 deployed "
                                   "again, was ever deployed"));

  // The only release of sample-api still awaits approval, so there is no deployed one to start
  // from.
  auto api = RunFast({"release", "rollback", "--previous", "--application", emulator::kSampleApi,
                      "-p", "sample-project"});
  EXPECT_TRUE(Failed(api));
  EXPECT_THAT(api.err, HasSubstr("application \"sample-api\" has no deployed release to roll back from"));
}

TEST_F(Delivery, FollowShowsTheLogAsItGrowsWithoutSplitLines) {
  auto started = RunFast({"build", emulator::kSampleWebApp, "-p", "sample-project"});
  ASSERT_TRUE(Succeeded(started));
  EXPECT_THAT(started.out,
              HasSubstr("Follow it with: tessarune-cli logs sample-web-app-2 -p sample-project "
                        "--follow\n"));

  // The emulator leaves a progress line open at each running stage; the
  // follower prints it once it is whole.
  platform->ClearRequests();
  auto followed = RunFast({"logs", "sample-web-app-2", "-p", "sample-project", "--follow"});
  ASSERT_TRUE(Succeeded(followed));
  // Counted before Log() is called below, because that helper requests a /logs path too and would
  // raise the count to 6.
  size_t logReads = 0;
  for (const auto& r : platform->Requests()) logReads += r.path.ends_with("/logs");
  EXPECT_EQ(logReads, 5u);
  // Five reads with a 2-second sleep between each pair give four sleeps. The earlier build ran
  // without --wait and added none.
  EXPECT_EQ(clock.sleeps, std::vector<Clock::Duration>(4, 2s));
  EXPECT_EQ(followed.out, Log("sample-web-app-2"));
  EXPECT_THAT(followed.out, HasSubstr(" ---> running step 1 ... done\n"));
}

class SlowBuilds : public PlatformTest {
 protected:
  emulator::Options EmulatorOptions() const override {
    auto o = PlatformTest::EmulatorOptions();
    // At one poll every 3 seconds, 1000 polls keep the build Pending for about 50 minutes, so the
    // wait cannot end by itself during the test.
    o.pollsPerPhase = 1000;
    return o;
  }
};

// The real program with the real clock: Ctrl-C during the 3-second sleep
// between polls ends it at once.
TEST_F(SlowBuilds, CtrlCEndsTheWaitAtOnceWithStatus130) {
  int errPipe[2];
  ASSERT_EQ(pipe(errPipe), 0);
  std::vector<std::string> envText;
  for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
  // The pointers lead into the strings of envText, so that vector must be complete first: a later
  // push_back could move the strings and leave the pointers dangling. The same holds for argText
  // and argv.
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string bin = CliBinary();
  std::vector<std::string> argText{bin, "build", emulator::kSampleWebApp, "-p", "sample-project",
                                   "--wait"};
  std::vector<char*> argv;
  for (auto& a : argText) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(errPipe[1], 2);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    close(errPipe[0]);
    close(errPipe[1]);
    execve(bin.c_str(), argv.data(), envp.data());
    // Reached only if execve fails. _exit leaves without running the test process's exit handlers
    // in the child, and 127 cannot be mistaken for the expected 130.
    _exit(127);
  }
  // While the parent held its own copy of the write end, reading would never reach end of file
  // after the child exits.
  close(errPipe[1]);
  std::string err;
  // Collects stderr until the text appears, the limit passes or the pipe ends. It searches
  // everything gathered so far, so a text split over two reads is found, and polls in steps of 100
  // ms to keep checking the deadline.
  auto readFor = [&](std::chrono::milliseconds limit, const std::string& until) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (err.find(until) == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{errPipe[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[512];
      ssize_t n = read(errPipe[0], buf, sizeof buf);
      if (n <= 0) break;
      err.append(buf, static_cast<size_t>(n));
    }
  };
  readFor(10s, "Pending\n");
  ASSERT_THAT(err, HasSubstr("build/sample-web-app-2 Pending\n"));
  std::this_thread::sleep_for(300ms);  // well inside the first sleep
  const auto sent = std::chrono::steady_clock::now();
  kill(pid, SIGINT);
  int status = 0;
  // Polls instead of blocking, so a program that ignores the signal cannot hang the test. After 10
  // seconds status is still 0, which reads as exit status 0 and fails the check for 130.
  while (waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() - sent < 10s) {
    std::this_thread::sleep_for(10ms);
  }
  // Taken before the remaining output is read, so that reading does not count towards the time.
  const auto took = std::chrono::steady_clock::now() - sent;
  readFor(2s, "sample-project\n");
  close(errPipe[0]);
  // The program must catch the signal and exit by itself; one killed by SIGINT would fail here.
  // 130 is the shell convention of 128 plus signal number 2.
  ASSERT_TRUE(WIFEXITED(status)) << err;
  EXPECT_EQ(WEXITSTATUS(status), 130) << err;
  // The signal arrives about 300 ms into a 3-second sleep, so sleeping it out would take about 2.7
  // seconds, well over this limit.
  EXPECT_LT(took, 1500ms) << "the command must not sleep out its interval";
  EXPECT_THAT(err, HasSubstr("\ninterrupted; build sample-web-app-2 goes on running on the "
                             "platform, check with tessarune-cli get builds -p sample-project\n"));
  // The platform keeps the build.
  EXPECT_FALSE(platform->IdOf("/projects/" + ProjectID() + "/builds", "sample-web-app-2").empty());
}

}  // namespace
}  // namespace tr::testing
