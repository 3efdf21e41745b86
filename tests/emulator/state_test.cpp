// The state file: what a restart brings back, what a file the emulator cannot
// read does (nothing), and that no kill leaves a torn file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "../e2e/fixture.h"
#include "child.h"

namespace tr::testing {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

class EmulatorState : public PlatformTest {
 protected:
  emulator::Options EmulatorOptions() const override {
    auto o = PlatformTest::EmulatorOptions();
    o.statePath = StatePath();
    return o;
  }
  std::string StatePath() const { return dir.file("state/emulator.json"); }

  // Restart stops the emulator and starts one on the same state file.
  void Restart(emulator::Options o) {
    platform->Stop();
    platform.reset();
    platform = std::make_unique<emulator::Emulator>(o);
    platform->Start();
    env["TESSARUNE_SERVER"] = platform->URL();
    env["TESSARUNE_TOKEN"] = platform->AdminToken();
  }
  std::vector<std::string> Names(const std::string& path, const char* key = "name") {
    std::vector<std::string> out;
    for (const auto& r : ApiList(path)) out.push_back(Str(r, key));
    return out;
  }

  TempDir dir;
};

TEST_F(EmulatorState, RecordsSurviveARestartAndNoSecretIsWritten) {
  struct stat st {};
  ASSERT_EQ(stat(StatePath().c_str(), &st), 0) << "saved at start";
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string p = "/projects/" + ProjectID();
  ASSERT_EQ(Api("POST", p + "/secrets",
                json::object{{"name", "db"}, {"values", {{"PASSWORD", "value-never-kept"}}}})
                .status,
            201);
  auto minted = Api("POST", "/tokens", json::object{{"name", "ci"}});
  ASSERT_EQ(minted.status, 201);
  const std::string ci = Str(minted.body, "token");
  const std::string oldAdmin = platform->AdminToken();
  ASSERT_TRUE(Succeeded(Run({"build", emulator::kSampleWebApp, "-p", emulator::kSampleProject, "--wait"})));
  const std::string projectID = ProjectID();
  const auto builds = Names(p + "/builds"), releases = Names(p + "/releases");

  const std::string saved = ReadFile(StatePath());
  // Secret values, repository credentials, private keys, token secrets.
  for (const std::string& secret : {std::string("value-never-kept"), std::string("emulated-repository-token"),
                                    std::string("postgres://db.sample.test/app"),
                                    std::string("BEGIN PRIVATE KEY"), ci, oldAdmin}) {
    EXPECT_THAT(saved, Not(HasSubstr(secret))) << "the state file holds " << secret;
  }

  Restart(EmulatorOptions());
  EXPECT_THAT(platform->Notes(), Contains("--sample left out: the records of " + StatePath() + " are there"));
  EXPECT_EQ(ProjectID(), projectID) << "identifiers are kept";
  EXPECT_EQ(Names(p + "/builds"), builds);
  EXPECT_EQ(Names(p + "/releases"), releases);
  for (const auto& s : ApiList(p + "/secrets")) {
    if (Str(s, "name") == "db") {
      EXPECT_EQ(json::serialize(s.at("spec").at("keys")), R"(["PASSWORD"])");
    }
  }
  // Tokens made through the API still work; the one printed at start is new.
  EXPECT_EQ(Api("GET", "/auth/session", nullptr, ci).status, 200);
  EXPECT_EQ(Api("GET", "/auth/session", nullptr, oldAdmin).status, 401);
  EXPECT_NE(platform->AdminToken(), oldAdmin);
  // Numbering goes on where it stopped.
  auto next = Run({"build", emulator::kSampleWebApp, "-p", emulator::kSampleProject});
  ASSERT_TRUE(Succeeded(next));
  EXPECT_THAT(next.out, HasSubstr("build/sample-web-app-" + std::to_string(builds.size() + 1) + " started"));

  // One emulator to a file.
  EXPECT_EQ(ErrorOf([&] { emulator::Emulator second(EmulatorOptions()); }),
            StatePath() + " is in use by another tessarune-emulator (it holds " + StatePath() + ".lock)");
}

TEST_F(EmulatorState, AFileItCannotReadIsRefusedAndLeftAsItIs) {
  const std::string valid = ReadFile(StatePath());
  auto changed = [&](const char* key, json::value v) {
    json::object o = json::parse(valid).as_object();
    o[key] = std::move(v);
    return json::serialize(o);
  };
  const std::string keep = "; it is left as it is (move it away to start afresh)";
  struct Case {
    const char* what;
    std::string content, error;
  };
  const std::vector<Case> cases = {
      {"torn", valid.substr(0, valid.size() / 2), "not a tessarune-emulator state file (not a JSON object)"},
      {"empty", "", "not a tessarune-emulator state file (not a JSON object)"},
      {"another program's", R"({"apiVersion": "tessarune/v1", "kind": "Config"})",
       "not a tessarune-emulator state file (no \"format\": \"tessarune-emulator-state\")"},
      {"another version", changed("version", 2), "state version 2 is not the one this emulator reads (1)"},
      {"damaged", changed("builds", json::array()), "the state file is damaged (builds is not an object)"},
      {"a record without an identifier",
       changed("collections", json::object{{"users", json::array{json::object{{"email", "a@b.c"}}}}}),
       "the state file is damaged (collections.users[] is not a record with an id)"},
  };
  platform->Stop();
  platform.reset();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    WriteFile(StatePath(), k.content);
    EXPECT_EQ(ErrorOf([&] { emulator::Emulator e(EmulatorOptions()); }), StatePath() + ": " + k.error + keep);
    EXPECT_EQ(ReadFile(StatePath()), k.content);
  }
  fs::remove(StatePath());
  fs::create_directory(StatePath());
  EXPECT_EQ(ErrorOf([&] { emulator::Emulator e(EmulatorOptions()); }),
            StatePath() + ": not a regular file");
}

TEST_F(EmulatorState, AChangeThatCannotBeSavedIsUndone) {
  fs::remove_all(dir.file("state"));
  auto refused = Api("POST", "/dnszones", json::object{{"zone", "unsaved.example.test"}});
  EXPECT_EQ(refused.status, 500);
  EXPECT_THAT(Str(refused.body, "error"),
              HasSubstr("nothing was changed: the state could not be saved: create a temporary file in "));
  EXPECT_THAT(Names("/dnszones"), Not(Contains("unsaved.example.test")));
}

// Every acknowledged write is in the file, however the emulator is killed,
// and the file always reads back.
TEST(EmulatorStateProgram, KillsBetweenAndDuringWritesNeverTearTheFile) {
  // The writer meets a killed emulator: its write fails rather than end the test.
  signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  const std::string state = dir.file("emulator.json");
  const std::vector<std::string> args = {"--state", state, "--admin-token", "kill-test", "--polls-per-phase", "0"};
  std::vector<std::string> acknowledged;
  std::mt19937 random(20260101);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Child child(args, {}, dir.file("err"));
    const int port = PortOf(child.Line());
    ASSERT_NE(port, 0) << "the emulator refused the state file: " << ReadFile(dir.file("err"));
    for (const auto& e : fs::directory_iterator(dir.path())) {
      EXPECT_THAT(e.path().filename().string(), Not(HasSubstr(".tmp-"))) << "a leftover stayed";
    }
    httplib::Client c("127.0.0.1", port);
    const httplib::Headers auth{{"Authorization", "Bearer kill-test"}};
    auto listed = c.Get("/api/v1/dnszones", auth);
    ASSERT_TRUE(listed);
    const json::value listing = json::parse(listed->body);
    std::set<std::string> zones;
    for (const auto& z : listing.as_array()) zones.insert(Str(z, "name"));
    for (const std::string& z : acknowledged) EXPECT_TRUE(zones.count(z)) << z << " was lost";

    std::atomic<bool> stop{false};
    std::atomic<size_t> writes{0};
    std::vector<std::string> acked;
    std::thread writer([&] {
      httplib::Client w("127.0.0.1", port);
      for (int i = 0; !stop; ++i) {
        const std::string zone = "z" + std::to_string(round) + "-" + std::to_string(i) + ".example.test";
        auto res = w.Post("/api/v1/dnszones", auth, json::serialize(json::object{{"zone", zone}}),
                          "application/json");
        if (!res) break;
        if (res->status == 201) acked.push_back(zone);
        ++writes;
      }
    });
    // The kill falls among the writes, however slowly a busy machine lets
    // the first of them come.
    for (int waited = 0; writes == 0 && waited < 5000; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 40));
    child.Stop(SIGKILL);
    stop = true;
    writer.join();
    acknowledged.insert(acknowledged.end(), acked.begin(), acked.end());
  }
  EXPECT_GT(acknowledged.size(), 12u) << "the writes did not get going";
}

}  // namespace
}  // namespace tr::testing
