// wait against the emulator: a build followed to success, one that fails
// early, a release that waits for its approval, a time-out, and deletion.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fixture.h"

namespace tr::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Makes phases last long enough to be seen: a build stays in each for two polls, where the base
// fixture finishes it at the first. The fake clock lets the waits between the polls pass at once
// and records their lengths.
class WaitE2E : public PlatformTest {
 protected:
  emulator::Options EmulatorOptions() const override {
    // Starts from the base options, so the sample data stays switched on and only the polls
    // change.
    auto o = PlatformTest::EmulatorOptions();
    o.pollsPerPhase = 2;
    return o;
  }
  // Runs the CLI in-process in sample-project; its waits take no real time.
  Result RunFast(std::vector<std::string> args) {
    args.insert(args.end(), {"-p", emulator::kSampleProject});
    // The empty text is the standard input, given here only to reach the clock parameter after it.
    return RunCli(args, env, "", clock.clock());
  }
  FakeClock clock;
};

TEST_F(WaitE2E, ABuildFollowedToSuccessAndItsReleaseToItsApproval) {
  ASSERT_TRUE(Succeeded(RunFast({"build", emulator::kSampleApi})));
  auto built = RunFast({"wait", "build/sample-api-1", "--for", "phase=Succeeded"});
  ASSERT_TRUE(Succeeded(built));
  EXPECT_EQ(built.out, "build/sample-api-1 reached Succeeded\n");
  EXPECT_EQ(built.err, "build/sample-api-1 Pending\nbuild/sample-api-1 Running\n"
                       "build/sample-api-1 Succeeded\n");
  // Two polls see Pending, two see Running and the fifth sees Succeeded. That makes four pauses
  // between five polls, each of two seconds.
  EXPECT_EQ(clock.sleeps, std::vector<Clock::Duration>(4, 2s));

  // The manual application's release waits for its approval: the time-out
  // says where it stands.
  auto waiting = RunFast({"wait", "release", "sample-api-v1", "--for", "phase=Deployed",
                          "--timeout", "3s"});
  EXPECT_EQ(waiting.status, 1);
  EXPECT_THAT(waiting.err, HasSubstr("Error: timed out after 3s waiting for phase Deployed: "
                                     "release/sample-api-v1 AwaitingApproval\n"));
  // The release moves on only after this approval; the same wait for Deployed timed out just
  // before it.
  ASSERT_TRUE(Succeeded(RunFast({"release", "approve", "sample-api-v1"})));
  auto deployed = RunFast({"wait", "release/sample-api-v1", "--for", "phase=Deployed", "-o", "json"});
  ASSERT_TRUE(Succeeded(deployed));
  EXPECT_EQ(text(boost::json::parse(deployed.out), "status.phase"), "Deployed");
  auto running = RunFast({"wait", "application/sample-api", "--for", "phase=Running"});
  ASSERT_TRUE(Succeeded(running));
  EXPECT_EQ(running.out, "application/sample-api reached Running\n");
}

TEST_F(WaitE2E, ABuildThatFailsEndsTheWaitAtOnce) {
  // Calls RunCli directly because "-f -" reads the manifest from standard input, which RunFast()
  // leaves empty.
  Result applied = RunCli({"apply", "-p", emulator::kSampleProject, "-f", "-"}, env,
                          "kind: Application\nmetadata: {name: broken}\n"
                          "spec: {repository: sample-repo, buildFails: true}\n");
  ASSERT_TRUE(Succeeded(applied));
  ASSERT_TRUE(Succeeded(RunFast({"build", "broken"})));
  // Drops any pauses recorded so far, so the count at the end belongs to the wait alone.
  clock.sleeps.clear();
  auto r = RunFast({"wait", "build/broken-1", "--for", "phase=Succeeded", "--timeout", "1h"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, ::testing::EndsWith(
                         "build/broken-1 Failed\nError: build broken-1 ended as Failed: step 3/4 "
                         "failed: the build script exited with status 2\n"));
  // The failure shows at the fifth poll, after four pauses. Waiting out the hour at two seconds
  // each would take about 1800.
  EXPECT_EQ(clock.sleeps.size(), 4u) << "the polls until it failed, not an hour";
}

TEST_F(WaitE2E, DeletionAndATimeOut) {
  // No build has been started in this test, so the application stays Pending and the wait can only
  // time out.
  auto pending = RunFast({"wait", "application/sample-api", "--for", "phase=Running", "--timeout",
                          "5s"});
  EXPECT_EQ(pending.status, 1);
  EXPECT_THAT(pending.err, HasSubstr("Error: timed out after 5s waiting for phase Running: "
                                     "application/sample-api Pending\n"));

  ASSERT_TRUE(Succeeded(RunFast({"delete", "secret", "sample-files"})));
  ASSERT_TRUE(Succeeded(RunFast({"delete", "dnszone", emulator::kSampleZone})));
  // Both records are gone before the wait begins. With --for delete, a name that is not found is
  // the goal and not an error, so the command succeeds and reports each one.
  auto gone = RunFast({"wait", "secret/sample-files", "dnszone/sample.test", "--for", "delete"});
  ASSERT_TRUE(Succeeded(gone));
  EXPECT_EQ(gone.out, "secret/sample-files deleted\ndnszone/sample.test deleted\n");
}

}  // namespace
}  // namespace tr::testing
