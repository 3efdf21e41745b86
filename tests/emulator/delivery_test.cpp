// Builds move through their phases as they are polled; successful builds make
// releases, which manual applications hold for approval.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../e2e/fixture.h"

namespace tr::testing {
namespace {

namespace json = boost::json;
using ::testing::HasSubstr;

// Gives "" for a record that is not an object or has no status. ReleaseNamed answers null for a
// missing release, so comparing its phase then fails as an expectation instead of throwing out of
// the test.
std::string Phase(const json::value& record) {
  if (!record.is_object() || !record.as_object().contains("status")) return {};
  return Str(record.at("status"), "phase");
}

class EmulatorDelivery : public PlatformTest {
 protected:
  emulator::Options EmulatorOptions() const override {
    auto o = PlatformTest::EmulatorOptions();
    // With one poll per phase a new build reads Pending, Running, Succeeded on three successive
    // GETs, the exact lists the tests below expect. A larger number would stretch those lists.
    o.pollsPerPhase = 1;
    return o;
  }
  std::string Base() { return "/projects/" + ProjectID(); }
  json::value StartBuild(const std::string& app, json::object body = {}) {
    auto a = Api("POST", Base() + "/applications/" + AppID(app) + "/build", body);
    // EXPECT, not ASSERT, because gtest's ASSERT macros return without a value and so cannot stand
    // in a function that returns one. After a refusal the caller still gets the body.
    EXPECT_EQ(a.status, 201) << a.text;
    return a.body;
  }
  // Polls the build until a terminal phase; returns the phases seen.
  std::vector<std::string> PollToEnd(const std::string& buildID) {
    std::vector<std::string> phases;
    // The bound keeps a build that never ends from hanging the test. The phase is pushed before
    // the check, so the result is never empty and callers may use back().
    for (int i = 0; i < 10; ++i) {
      phases.push_back(Phase(Api("GET", Base() + "/builds/" + buildID).body));
      if (phases.back() == "Succeeded" || phases.back() == "Failed") break;
    }
    return phases;
  }
  json::array Releases() { return Api("GET", Base() + "/releases").body.as_array(); }
  // Fetches the listing anew on each call and returns a copy, so a release held by a test keeps
  // the state it had when it was read. Null stands for no such release.
  json::value ReleaseNamed(const std::string& name) {
    for (const auto& r : Releases()) {
      if (Str(r, "name") == name) return r;
    }
    return nullptr;
  }
};

TEST_F(EmulatorDelivery, BuildAdvancesOnEveryPollAndItsLogGrows) {
  auto build = StartBuild(emulator::kSampleWebApp, {{"ref", "release/1.4"}});
  EXPECT_EQ(Phase(build), "Pending");
  EXPECT_EQ(Str(build.at("spec"), "ref"), "release/1.4");
  // The request gave only a ref, yet the record must hold a commit of full length, the 40 hex
  // digits of a SHA-1.
  EXPECT_EQ(Str(build.at("spec"), "commit").size(), 40u);
  EXPECT_EQ(Str(build.at("spec"), "applicationID"), AppID(emulator::kSampleWebApp));
  std::string id = Str(build, "id");
  std::string logPath = Base() + "/builds/" + id + "/logs";

  // This first log is read before any poll. Each round then reads the phase and after it the log,
  // so logs[i + 1] belongs to phases[i], and there are five logs for four phases.
  std::vector<std::string> phases, logs{Str(Api("GET", logPath).body, "logs")};
  for (int i = 0; i < 4; ++i) {
    phases.push_back(Phase(Api("GET", Base() + "/builds/" + id).body));
    logs.push_back(Str(Api("GET", logPath).body, "logs"));
  }
  // Log reads do not count as polls: the phases come as in PollToEnd, which reads no logs. The
  // fourth read shows that a terminal phase stays.
  EXPECT_THAT(phases, ::testing::ElementsAre("Pending", "Running", "Succeeded", "Succeeded"));
  // Starts at 1 because each log is held against the one before it. Equal logs pass starts_with
  // too, so the two size checks after the loop demand real growth.
  for (size_t i = 1; i < logs.size(); ++i) {
    EXPECT_TRUE(logs[i].starts_with(logs[i - 1])) << "the log only ever grows";
  }
  EXPECT_GT(logs[1].size(), logs[0].size());
  EXPECT_GT(logs[2].size(), logs[1].size());
  // A follower reads the log, then the phase: the log read just before the
  // first terminal phase already holds the end of the build.
  EXPECT_THAT(logs[2], HasSubstr("Build succeeded"));
  // logs[2] was read after the poll that showed Running, logs[4] two polls later. The log is thus
  // complete one poll before the phase says so.
  EXPECT_EQ(logs[2], logs[4]) << "a finished build's log stays as it is";
  EXPECT_THAT(logs[4], HasSubstr("Step 4/4"));
  // While running, the log ends inside a progress line that the next stage
  // completes; a finished log ends with a complete line.
  EXPECT_NE(logs[1].back(), '\n') << logs[1];
  // As logs[1] is a prefix of logs[2], cutting off its length leaves just the text that the next
  // stage added.
  EXPECT_THAT(logs[2].substr(logs[1].size()), ::testing::StartsWith(" done\n"));
  EXPECT_EQ(logs[4].back(), '\n');

  // The release deploys at once; the sample's earlier release is superseded.
  auto release = ReleaseNamed("sample-web-app-v2");
  // The sample already has release v1 of this application, so the new build makes v2. The
  // assertion ends the test here if it is missing, since at() on a null value would throw.
  ASSERT_TRUE(release.is_object());
  EXPECT_EQ(Phase(release), "Deployed");
  EXPECT_EQ(Str(release.at("spec"), "buildID"), id);
  EXPECT_EQ(Phase(ReleaseNamed("sample-web-app-v1")), "Superseded");
  // The times are compared as text, which works only while their format sorts in time order.
  EXPECT_GT(Str(release, "createdAt"), Str(ReleaseNamed("sample-web-app-v1"), "createdAt"));
}

TEST_F(EmulatorDelivery, ManualApplicationsWaitForApproval) {
  auto build = StartBuild(emulator::kSampleApi);
  // The build has to be polled to its end first, because the release looked up next appears only
  // once the build has succeeded.
  EXPECT_THAT(PollToEnd(Str(build, "id")), ::testing::ElementsAre("Pending", "Running", "Succeeded"));
  auto release = ReleaseNamed("sample-api-v1");
  ASSERT_TRUE(release.is_object());
  EXPECT_EQ(Phase(release), "AwaitingApproval");
  EXPECT_FALSE(release.at("spec").at("approved").as_bool());
  std::string rid = Str(release, "id");

  // Nothing to roll back to before it was ever deployed.
  EXPECT_EQ(Api("POST", Base() + "/releases/" + rid + "/rollback", json::object()).status, 409);
  // Approving deploys the release in the same request, so the answer already shows the new phase.
  // A second approval is a conflict, 409.
  auto approved = Api("POST", Base() + "/releases/" + rid + "/approve", json::object());
  ASSERT_EQ(approved.status, 200) << approved.text;
  EXPECT_EQ(Phase(approved.body), "Deployed");
  EXPECT_TRUE(approved.body.at("spec").at("approved").as_bool());
  EXPECT_EQ(Api("POST", Base() + "/releases/" + rid + "/approve", json::object()).status, 409);

  // The same request that got 409 before approval now makes a new release. That one is deployed at
  // once, and the release it was made from becomes superseded.
  auto rolled = Api("POST", Base() + "/releases/" + rid + "/rollback", json::object());
  ASSERT_EQ(rolled.status, 201) << rolled.text;
  // rollbackOf holds the release's name, not its id, unlike buildID in the test above.
  EXPECT_EQ(Str(rolled.body.at("spec"), "rollbackOf"), "sample-api-v1");
  EXPECT_EQ(Str(rolled.body.at("spec"), "image"), Str(release.at("spec"), "image"));
  EXPECT_EQ(Phase(rolled.body), "Deployed");
  EXPECT_EQ(Phase(ReleaseNamed("sample-api-v1")), "Superseded");
}

TEST_F(EmulatorDelivery, ApplicationsThatAskForItFailTheirBuilds) {
  // The second application must be one without a release: sample-web-app starts with a v1, and the
  // last check of this test looks for a "-v1" that must not exist.
  auto app = Api("GET", Base() + "/applications").body.as_array()[1].as_object();
  // Copies the whole spec and changes one key, so the PUT sends the other settings back as they
  // were.
  json::object spec = app.at("spec").as_object();
  spec["buildFails"] = true;
  ASSERT_EQ(Api("PUT", Base() + "/applications/" + Str(app, "id"),
                json::object{{"name", Str(app, "name")}, {"spec", spec}})
                .status,
            200);
  auto build = StartBuild(Str(app, "name"));
  EXPECT_EQ(PollToEnd(Str(build, "id")).back(), "Failed");
  auto finished = Api("GET", Base() + "/builds/" + Str(build, "id")).body;
  EXPECT_FALSE(Str(finished.at("status"), "message").empty());
  // The script stops at step 3, so the log ends there with the error and the closing line, where a
  // successful build goes on to "Step 4/4".
  EXPECT_THAT(Str(Api("GET", Base() + "/builds/" + Str(build, "id") + "/logs").body, "logs"),
              HasSubstr(" ---> running step 3 ... failed\nerror: the build script exited with status 2\n"
                        "Build failed\n"));
  EXPECT_TRUE(ReleaseNamed(Str(app, "name") + "-v1").is_null()) << "a failed build makes no release";
}

TEST_F(EmulatorDelivery, BuildRequestsAreChecked) {
  std::string app = AppID(emulator::kSampleWebApp);
  // The commit is neither 40 digits long nor free of spaces. The message must name the field at
  // fault.
  auto bad = Api("POST", Base() + "/applications/" + app + "/build",
                 json::object{{"commit", " abc "}});
  EXPECT_EQ(bad.status, 400);
  EXPECT_THAT(Str(bad.body, "error"), HasSubstr("commit"));
  // Forty times 'a' is a well-formed commit, so it must be taken as given and not replaced by a
  // made-up one.
  std::string sha(40, 'a');
  auto pinned = Api("POST", Base() + "/applications/" + app + "/build", json::object{{"commit", sha}});
  EXPECT_EQ(Str(pinned.body.at("spec"), "commit"), sha);
  EXPECT_EQ(Api("POST", Base() + "/applications/0123456789abcdef0123456789abcdef/build",
                json::object())
                .status,
            404);
  // The application exists and an empty body is enough for a build, so only the viewer's role can
  // be the cause of the 403.
  std::string viewer = MemberToken(emulator::kSampleViewer);
  EXPECT_EQ(Api("POST", Base() + "/applications/" + app + "/build", json::object(), viewer).status, 403);
}

// With a build time, builds go by the clock: nothing needs to read them.
class EmulatorTimedDelivery : public EmulatorDelivery {
 protected:
  emulator::Options EmulatorOptions() const override {
    // Starts from the parent's options, so one poll per phase stays set as well. The test below
    // shows that the clock moves builds without such polls.
    auto o = EmulatorDelivery::EmulatorOptions();
    o.buildSeconds = 10;
    return o;
  }
  // The phase of the build named name, as the listing shows it.
  std::string Listed(const std::string& name) {
    // Goes through the listing because reading the build's own address is what counts as a poll.
    for (const auto& b : ApiList(Base() + "/builds")) {
      if (Str(b, "name") == name) return Phase(b);
    }
    return "(not listed)";
  }
  std::string ReleasePhase(const std::string& name) {
    const json::value r = ReleaseNamed(name);
    return r.is_null() ? "(none)" : Phase(r);
  }
};

TEST_F(EmulatorTimedDelivery, BuildsGoThroughTheirPhasesByTheClockAlone) {
  // The sample's build is two hours old: long finished.
  EXPECT_EQ(Listed("sample-web-app-1"), "Succeeded");
  EXPECT_EQ(ReleasePhase("sample-web-app-v1"), "Deployed");

  const std::string id = Str(StartBuild(emulator::kSampleWebApp), "id");
  const std::string logs = Base() + "/builds/" + id + "/logs";
  struct Step {
    int seconds;  // moved forward before looking
    const char *phase, *release;
  };
  std::string log;
  // The seconds add up: the looks are at 0, 4, 6, 9, 10 and 70 seconds after the start. Pending
  // still holds at 4, Running at 6 and 9, and the build ends at exactly 10 with its release
  // deployed.
  for (const Step& s : {Step{0, "Pending", "(none)"}, Step{4, "Pending", "(none)"},
                        Step{2, "Running", "(none)"}, Step{3, "Running", "(none)"},
                        Step{1, "Succeeded", "Deployed"}, Step{60, "Succeeded", "Deployed"}}) {
    platform->AdvanceClock(std::chrono::seconds(s.seconds));
    SCOPED_TRACE(s.seconds);
    EXPECT_EQ(Listed("sample-web-app-2"), s.phase);
    EXPECT_EQ(ReleasePhase("sample-web-app-v2"), s.release);
    const std::string now = Str(Api("GET", logs).body, "logs");
    // log starts empty, so the first round passes whatever the log holds.
    EXPECT_TRUE(now.starts_with(log)) << "the log only ever grows";
    log = now;
  }
  EXPECT_THAT(log, HasSubstr("Build succeeded\n"));
  EXPECT_EQ(ReleasePhase("sample-web-app-v1"), "Superseded");
  // Proves the premise of the test. The comparison is with the exact path, so the reads of the
  // longer logs address do not count.
  for (const auto& r : platform->Requests()) {
    EXPECT_NE(r.path, "/api/v1" + Base() + "/builds/" + id) << "the build's own address was never read";
  }
}

}  // namespace
}  // namespace tr::testing
