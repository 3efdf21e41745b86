// A context's token command against a scripted platform: stored by
// configure, run once a run on the first request, refused in all the ways
// it can fail with one line that never holds what it printed, and never run
// where a token from the flag or the environment wins.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "command_test.h"
#include "config/config.h"

namespace tr::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

const std::string kSession = R"({"user":{"email":"dev@example.com","platformAdmin":false}})";

// The stored command is a fixed helper script that hands over to prints.sh, so a test changes what
// the command prints or how it ends by calling prints(), without touching the context. runs()
// tells how often it ran and bearers() which token reached the platform.
class TokenCommandTest : public CommandTest {
 protected:
  TokenCommandTest() {
    // A token in the environment wins over the command, so with it set the helper would not run.
    env.erase("TESSARUNE_TOKEN");
    env["PATH"] = "/usr/bin:/bin";
    platform.json(api("/auth/session"), kSession);
    platform.json(api("/projects"), R"([{"id":"a","name":"shop"}])");
    // helper prints what prints.sh says and counts its runs.
    helper = home.file("helper");
    // The exec replaces the helper's shell instead of starting a child, so $$ in prints.sh is the
    // process the command started and kill -KILL $$ ends it by signal 9. A shell left waiting for
    // a child would exit with 128 + 9 = 137 instead.
    WriteFile(helper, "#!/bin/sh\necho run >> \"$HOME/runs\"\nexec sh \"$HOME/prints.sh\"\n");
    chmod(helper.c_str(), 0755);
    prints("echo " + kToken);
  }
  void prints(const std::string& script) { WriteFile(home.file("prints.sh"), script + "\n"); }
  // A context prod on the platform whose token comes from helper.
  void storeContext(const std::string& extra = "") {
    // extra follows the last key of the prod entry, so it must be indented by two spaces to belong
    // to that context.
    WriteFile(configPath(), "current-context: prod\ncontexts:\n- name: prod\n  server: " +
                                platform.url() + "\n  token-command: [" + helper + ", --quiet]\n" +
                                extra);
  }
  int runs() {
    if (!std::filesystem::exists(home.file("runs"))) return 0;
    const std::string lines = ReadFile(home.file("runs"));
    // Each run adds one line and nothing here removes the file, so the count covers the whole
    // test, across platform.clear().
    return static_cast<int>(std::count(lines.begin(), lines.end(), '\n'));
  }
  std::vector<std::string> bearers() {
    std::vector<std::string> out;
    for (const auto& r : platform.requests()) out.push_back(r.header("authorization"));
    return out;
  }
  std::string helper;
};

TEST_F(TokenCommandTest, ConfigureStoresTheCommandInPlaceOfTheToken) {
  WriteFile(configPath(), "contexts:\n- name: default\n  server: https://old.example.com\n  token: "
                          "tsr_stored\n");
  // The command is one argument that configure splits into words itself: the quotes keep a b
  // together, so the file lists three words, the helper, --quiet and a b.
  auto r = run({"configure", "--server", platform.url(), "--token-command",
                helper + " --quiet 'a b'"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_THAT(r.out, HasSubstr("Verified dev@example.com (member) with access to 1 project(s)"));
  EXPECT_EQ(ReadFile(configPath()),
            "apiVersion: tessarune/v1\nkind: Config\ncurrent-context: default\ncontexts:\n"
            "    - name: default\n      server: " + platform.url() + "\n      token-command:\n"
            "          - " + helper + "\n          - \"--quiet\"\n          - a b\n");
  // Verifying takes two requests, the session and the projects, and both carry the token from the
  // single run checked next.
  EXPECT_EQ(bearers(), std::vector<std::string>(2, "Bearer " + kToken));
  EXPECT_EQ(runs(), 1);

  // A token given later replaces the command.
  ASSERT_TRUE(Succeeded(run({"configure", "--token", "tsr_new", "--verify=false"})));
  EXPECT_THAT(ReadFile(configPath()), HasSubstr("      token: tsr_new\n"));
  EXPECT_THAT(ReadFile(configPath()), Not(HasSubstr("token-command")));
}

TEST_F(TokenCommandTest, RunsOnceARunOnItsFirstRequestAndTheFlagOrEnvironmentWin) {
  storeContext();
  ASSERT_TRUE(Succeeded(run({"version"})));
  EXPECT_EQ(runs(), 0) << "no request, no run";

  platform.json(api("/projects/a/applications"), "[]");
  // Finding shop by name is one request and listing its applications another, which is why one run
  // has to serve at least two bearers.
  ASSERT_TRUE(Succeeded(run({"get", "applications", "-p", "shop"})));
  EXPECT_EQ(runs(), 1) << "two requests or more, one run";
  EXPECT_GE(bearers().size(), 2u);
  EXPECT_THAT(bearers(), ::testing::Each("Bearer " + kToken));

  // Drops the requests above, so that bearers() holds just the two whoami calls. The runs file
  // stays, so a count still at 1 shows that neither of them ran the helper.
  platform.clear();
  ASSERT_TRUE(Succeeded(run({"whoami", "--token", "tsr_flag"})));
  env["TESSARUNE_TOKEN"] = "tsr_env";
  ASSERT_TRUE(Succeeded(run({"whoami"})));
  EXPECT_EQ(runs(), 1);
  EXPECT_EQ(bearers(), (std::vector<std::string>{"Bearer tsr_flag", "Bearer tsr_env"}));

  // config view shows the command; with --show-token it still runs nothing.
  env.erase("TESSARUNE_TOKEN");
  auto view = run({"config", "view", "--show-token"});
  ASSERT_TRUE(Succeeded(view));
  EXPECT_THAT(view.out, HasSubstr("      token-command:\n          - " + helper +
                                  "\n          - \"--quiet\"\n"));
  EXPECT_EQ(runs(), 1);
}

TEST_F(TokenCommandTest, EachFailureIsOneLineThatNeverShowsTheOutput) {
  const std::string of = "the token command of context \"prod\"";
  const std::string oneLine = "; it must print the token alone, on one line";
  struct Case {
    std::string script, error;
  };
  // Exit status 2 is a failure though a token was printed, blanks alone count as no token, and
  // 5000 bytes are over the limit of 4096. The byte \001 is a control character, which a header
  // value cannot carry.
  const std::vector<Case> cases = {
      {"echo tsr_secret-1; exit 2", of + " failed with exit status 2"},
      {"kill -KILL $$", of + " was ended by signal 9"},
      {"printf '  \\n'", of + " printed no token"},
      {"printf 'tsr_secret-1\\ntsr_secret-2\\n'", of + " printed more than one line" + oneLine},
      {"head -c 5000 /dev/zero | tr '\\0' s", of + " printed more than 4096 bytes" + oneLine},
      {"printf 'tsr_secret\\001x'", of + " printed a token that cannot be sent in a header" + oneLine},
  };
  storeContext();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    prints(c.script);
    platform.clear();
    auto r = run({"whoami"});
    EXPECT_TRUE(FailedWith(r, c.error));
    // The tokens these scripts print share the word secret, so one check finds a leak of any of
    // them.
    EXPECT_THAT(r.err, Not(HasSubstr("secret")));
    EXPECT_THAT(platform.requests(), IsEmpty());
  }
  // A token as long as allowed, with its line break, is taken.
  prints("head -c 4096 /dev/zero | tr '\\0' t; echo");
  // The script prints 4096 letters and a newline, 4097 bytes, so the line break does not count
  // towards the limit.
  EXPECT_TRUE(Succeeded(run({"whoami"})));
  EXPECT_EQ(bearers().back(), "Bearer " + std::string(4096, 't'));

  WriteFile(configPath(), "current-context: prod\ncontexts:\n- name: prod\n  server: " +
                              platform.url() + "\n  token-command: [no-such-helper]\n");
  EXPECT_TRUE(FailedWith(run({"whoami"}), "cannot run " + of + ": \"no-such-helper\" not found"));
}

TEST_F(TokenCommandTest, OneThatHangsIsStoppedAtItsLimit) {
  storeContext();
  prints("exec sleep 30");  // nothing outlives the kill holding the output open
  // Calling api() directly lets the test shorten the limit on the app first.
  app().tokenCommandLimit = 200ms;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ErrorOf([&] { app().api(); }),
            "the token command of context \"prod\" did not finish within 200ms");
  // Far above the 200ms limit, to allow for a slow machine, yet far below the 30 seconds of sleep,
  // so the helper cannot have been waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_THAT(platform.requests(), IsEmpty());
}

TEST_F(TokenCommandTest, ARefusedTokenIsHintedAtTheCommand) {
  storeContext();
  platform.on("GET", api("/auth/session"), 401, R"({"error":"unknown or revoked access token"})");
  auto r = run({"whoami"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: unknown or revoked access token\n"
                   "Hint: the access token is missing, expired, or revoked. It came from the token "
                   "command of context \"prod\" (" + helper + " --quiet): store a new one, minted "
                   "in the console under API tokens, where that command reads it.\n");
}

TEST_F(TokenCommandTest, AContextHoldsATokenOrACommandNeverBoth) {
  storeContext("  token: tsr_stored\n");
  const std::string both = "context \"prod\" holds both a token and a token-command";
  EXPECT_TRUE(FailedWith(run({"whoami"}), both + "; keep one: run tessarune-cli configure "
                                                 "--context-name \"prod\" with --token-stdin or "
                                                 "--token-command"));
  // configure without a token flag cannot tell which of the two to keep, so it fails as well,
  // naming just the flags to add.
  EXPECT_TRUE(FailedWith(run({"configure", "--project", "shop"}),
                         both + "; pass --token-stdin or --token-command to keep one"));
  // Naming a command settles it: prod, the current context, loses its stored token.
  ASSERT_TRUE(Succeeded(run({"configure", "--token-command", helper, "--verify=false"})));
  EXPECT_THAT(ReadFile(configPath()), Not(HasSubstr("tsr_stored")));

  const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
      {{"configure", "--token-command", helper, "--token", "tsr_x"},
       "pass --token-command or a token (--token, --token-stdin), not both"},
      {{"configure", "--token-command", " "},
       "--token-command needs a command, for example --token-command 'secret-tool lookup service "
       "tessarune'"},
      {{"configure", "--token-command", "pass show 'x"}, "--token-command: an unclosed ' quote"},
      {{"configure", "--token-command", "no-such-helper"},
       "--token-command: \"no-such-helper\" not found"},
  };
  // Read after the successful configure above, so each refusal is compared with that file and must
  // leave it unchanged byte for byte.
  const std::string before = ReadFile(configPath());
  for (const auto& [args, error] : refused) {
    EXPECT_TRUE(FailedWith(run(args), error));
    EXPECT_EQ(ReadFile(configPath()), before);
  }
}

}  // namespace
}  // namespace tr::testing
