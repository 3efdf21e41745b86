// configure and the config group, run in-process against a scripted platform
// with the context file in a temporary directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "cmd/app.h"
#include "cmd/identity.h"
#include "config/config.h"
#include "command_test.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using tr::testing::CommandTest;
using tr::testing::ReadFile;
using tr::testing::Result;
using tr::testing::Succeeded;
using tr::testing::WriteFile;

using tr::testing::kToken;
const std::string kSession = R"({"user":{"email":"dev@example.com","platformAdmin":false}})";

unsigned mode(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// These commands read no connection settings from the environment: the
// environment holds only the home and the context file's path.
class ContextsTest : public CommandTest {
 protected:
  ContextsTest() {
    env.erase("TESSARUNE_SERVER");
    env.erase("TESSARUNE_TOKEN");
    platform.json("/api/v1/auth/session", kSession);
    platform.json("/api/v1/projects", R"([{"id":"a","name":"shop"},{"id":"b","name":"blog"}])");
  }

  std::string path() const { return configPath(); }
  std::string file() const { return ReadFile(path()); }
  tr::config::Config load() const { return tr::config::Load(env); }

  // Writes a context file holding the given contexts, current-context first.
  void seed(const std::string& current, const std::vector<tr::config::Context>& contexts) {
    tr::config::Config cfg;
    cfg.CurrentContext = current;
    cfg.Contexts = contexts;
    cfg.Save(env);
  }

};

// ---- configure ----------------------------------------------------------------

TEST_F(ContextsTest, FirstRunInEmptyHomeStoresDefaultContextAndVerifies) {
  env.erase("TESSARUNE_CONFIG");
  auto r = run({"configure", "--server", platform.url() + "/", "--token", kToken});
  ASSERT_TRUE(Succeeded(r));
  std::string file = home.path() + "/.tessarune/config.yaml";
  EXPECT_EQ(r.out, "Context \"default\" saved to " + file +
                       "\n"
                       "Current context is now \"default\"\n"
                       "Verified dev@example.com (member) with access to 2 project(s) on " +
                       platform.url() + "/\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(mode(home.path() + "/.tessarune"), 0700u);
  EXPECT_EQ(mode(file), 0600u);

  auto cfg = tr::config::Load(env);
  EXPECT_EQ(cfg.CurrentContext, "default");
  ASSERT_EQ(cfg.Contexts.size(), 1u);
  EXPECT_EQ(cfg.Contexts[0].Settings.server, platform.url() + "/");
  EXPECT_EQ(cfg.Contexts[0].Settings.token, kToken);
  EXPECT_FALSE(cfg.Contexts[0].Settings.insecure);

  // The check used the token it saved, on the API base of the saved server.
  auto reqs = platform.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/api/v1/auth/session");
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer " + kToken);
  EXPECT_EQ(reqs[1].path, "/api/v1/projects");

  // The walkthrough goes on with whoami, which needs nothing more.
  auto who = run({"whoami"});
  ASSERT_TRUE(Succeeded(who));
  EXPECT_THAT(who.out, HasSubstr("dev@example.com"));
}

TEST_F(ContextsTest, ConfigureMergesFlagsWithStoredContextAndIgnoresEnvironment) {
  ASSERT_EQ(run({"configure", "--server", platform.url(), "--token", kToken, "--tenant", "acme",
                 "--insecure", "--verify=false"})
                .status,
            0);
  // Environment values must not leak into what configure stores.
  env["TESSARUNE_SERVER"] = "http://elsewhere.example.com";
  env["TESSARUNE_TOKEN"] = "tsr_fromtheenvironment";
  env["TESSARUNE_PROJECT"] = "env-project";
  env["TESSARUNE_TENANT"] = "env-tenant";
  env["TESSARUNE_CONTEXT"] = "env-context";
  env["TESSARUNE_INSECURE"] = "false";

  auto r = run({"configure", "-p", "  shop  "});
  ASSERT_TRUE(Succeeded(r));
  auto cfg = load();
  ASSERT_EQ(cfg.Contexts.size(), 1u);
  const auto& c = cfg.Contexts[0];
  EXPECT_EQ(c.Name, "default");
  EXPECT_EQ(c.Settings.server, platform.url());
  EXPECT_EQ(c.Settings.token, kToken);
  EXPECT_EQ(c.Settings.project, "shop");
  EXPECT_EQ(c.Settings.tenant, "acme");
  EXPECT_TRUE(c.Settings.insecure) << "a run without --insecure must keep the stored switch on";
  EXPECT_EQ(mode(path()), 0600u);
  // The credential check went to the stored server with the stored token.
  EXPECT_EQ(platform.count("GET", "/api/v1/auth/session"), 1);
  EXPECT_EQ(platform.requests().back().header("authorization"), "Bearer " + kToken);
}

TEST_F(ContextsTest, ConfigureChoosesTheContextName) {
  seed("prod", {{"prod", "http://prod.example.com", kToken, "", "", false}});
  // The global --context is trimmed; --context-name is used exactly as typed.
  ASSERT_EQ(run({"configure", "--context", " lab ", "--server", platform.url(), "--token", kToken,
                 "--verify=false"})
                .status,
            0);
  ASSERT_EQ(run({"configure", "--context-name", " spaced ", "--server", platform.url(), "--token",
                 kToken, "--verify=false", "--use=false"})
                .status,
            0);
  // Without a name, the current context is updated.
  ASSERT_EQ(run({"configure", "--project", "web", "--verify=false"}).status, 0);

  auto cfg = load();
  ASSERT_EQ(cfg.Contexts.size(), 3u);
  EXPECT_EQ(cfg.Contexts[0].Name, "prod");
  EXPECT_EQ(cfg.Contexts[1].Name, "lab");
  EXPECT_EQ(cfg.Contexts[1].Settings.project, "web");
  EXPECT_EQ(cfg.Contexts[2].Name, " spaced ");
  EXPECT_EQ(cfg.CurrentContext, "lab");
}

TEST_F(ContextsTest, ConfigureUseFalseKeepsCurrentUnlessThereIsNone) {
  auto r = run({"configure", "--context-name", "a", "--server", platform.url(), "--token", kToken,
                "--use=false", "--verify=false"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_THAT(r.out, HasSubstr("Current context is now \"a\"\n")) << "no current context yet";

  r = run({"configure", "--context-name", "b", "--server", platform.url(), "--token", kToken,
           "--use=false", "--verify=false"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out, "Context \"b\" saved to " + path() +
                       "\nVerification skipped; run \"tessarune-cli whoami\" to check the "
                       "credential.\n");
  EXPECT_EQ(load().CurrentContext, "a");
  EXPECT_TRUE(platform.requests().empty()) << "--verify=false sends nothing";
}

TEST_F(ContextsTest, ConfigureReadsTheTokenFromStandardInput) {
  auto r = run({"configure", "--server", platform.url(), "--token-stdin", "--verify=false"},
               kToken + "\n");
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(load().Contexts.at(0).Settings.token, kToken);

  // Empty input keeps the stored token; the flag value is not used instead.
  r = run({"configure", "--token-stdin", "--token", "tsr_ignored", "--verify=false"}, "");
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(load().Contexts.at(0).Settings.token, kToken);

  // Exactly the limit is accepted.
  std::string full = "tsr_" + std::string(4092, 'x');
  r = run({"configure", "--token-stdin", "--verify=false"}, full);
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(load().Contexts.at(0).Settings.token, full);
}

TEST_F(ContextsTest, ConfigureRefusesOverlongStandardInputWithoutSaving) {
  seed("default", {{"default", platform.url(), kToken, "", "", false}});
  std::string before = file();
  auto r = run({"configure", "--token-stdin", "--verify=false"}, "tsr_" + std::string(4093, 'x'));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: standard input holds more than 4096 bytes\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(file(), before);
}

TEST_F(ContextsTest, ConfigureFailuresLeaveTheFileUntouched) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"--token", kToken},
       "",
       "--server is required, for example --server https://platform.example.com"},
      {{"--server", "http://platform.example.com"},
       "",
       "--token or --token-stdin is required; create one in the console under API tokens"},
      {{"--server", "http://platform.example.com", "--token-stdin"},
       " \n",
       "no token read from standard input"},
      {{"--server", "localhost:8080", "--token", kToken},
       "",
       "\"localhost:8080\" is not a platform URL; use http(s)://host[:port]"},
      {{"--server", "ftp://platform.example.com", "--token", kToken},
       "",
       "\"ftp://platform.example.com\" is not a platform URL; use http(s)://host[:port]"},
      {{"--server", "https://user:pw@platform.example.com", "--token", kToken},
       "",
       "the platform URL must not carry credentials, a query, or a fragment"},
      {{"--server", "http://platform.example.com", "--token", "tsr_x\nline2"},
       "",
       "the access token holds characters that cannot be sent in a header"},
      {{"--server", "http://platform.example.com", "--token-stdin"},
       "tsr_x\x1b[2Jy\n",
       "the access token holds characters that cannot be sent in a header"},
      {{"extra", "--server", "https://platform.example.com", "--token", kToken},
       "",
       // The one flag still free that takes a text is offered for the stray word.
       "unknown command \"extra\" for \"tessarune-cli configure\"\nDid you mean "
       "--token-command extra?"},
  };
  for (bool withFile : {false, true}) {
    if (withFile) seed("other", {{"other", "", "", "", "", false}});
    for (const auto& c : cases) {
      SCOPED_TRACE(c.error + (withFile ? " (with a file)" : " (no file)"));
      std::string before = withFile ? file() : "";
      std::vector<std::string> args{"configure", "--context-name", "new"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      auto r = run(args, c.input);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "Error: " + c.error + "\n");
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(std::filesystem::exists(path()), withFile);
      if (withFile) {
        EXPECT_EQ(file(), before);
      }
    }
  }
  EXPECT_TRUE(platform.requests().empty());
}

TEST_F(ContextsTest, ConfigureBrokenFileIsReportedAndKept) {
  WriteFile(path(), "contexts: [unclosed\n");
  auto r = run({"configure", "--server", platform.url(), "--token", kToken});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("Error: " + path() + ": "));
  EXPECT_EQ(file(), "contexts: [unclosed\n");
}

TEST_F(ContextsTest, ConfigureWarnsAboutATokenWithoutThePrefixAndStoresIt) {
  auto r = run({"configure", "--server", platform.url(), "--token", "abc123secret"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.err,
            "Warning: platform access tokens start with tsr_; check that the value is complete.\n");
  EXPECT_EQ(load().Contexts.at(0).Settings.token, "abc123secret");
}

TEST_F(ContextsTest, RejectedCredentialKeepsTheContextAndAddsTheHint) {
  platform.on("GET", "/api/v1/auth/session", 401, R"({"error":"token expired"})");
  auto r = run({"configure", "--server", platform.url(), "--token", kToken});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Context \"default\" saved to " + path() +
                       "\nCurrent context is now \"default\"\n");
  EXPECT_EQ(r.err,
            "Error: configuration saved, but the platform rejected the credential: token expired\n"
            "Hint: the access token is missing, expired, or revoked. Mint a new one in the "
            "console under API tokens, then run tessarune-cli configure again.\n");
  EXPECT_EQ(load().Contexts.at(0).Settings.token, kToken);
  EXPECT_EQ(mode(path()), 0600u);
}

TEST_F(ContextsTest, UnreachablePlatformKeepsTheContextWithoutHint) {
  // A bound socket that never listens: connections to it are refused, and no
  // other test can take its port meanwhile.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  auto r = run({"configure", "--server", url, "--token", kToken});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("Error: configuration saved, but the platform could not be "
                               "reached: cannot reach " + url + ": "));
  EXPECT_THAT(r.err, Not(HasSubstr("Hint:")));
  EXPECT_THAT(r.err, Not(HasSubstr(kToken)));
  EXPECT_EQ(load().Contexts.at(0).Settings.server, url);
  close(fd);
}

TEST_F(ContextsTest, VerificationReportsAdminsAndSurvivesAFailedProjectList) {
  platform.json("/api/v1/auth/session",
                R"({"user":{"email":"root@example.com","platformAdmin":true},"extra":1})");
  platform.json("/api/v1/projects", "[]");
  auto r = run({"configure", "--server", platform.url(), "--token", kToken});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_THAT(r.out, HasSubstr("\nVerified root@example.com (platform administrator) with access "
                               "to 0 project(s) on " + platform.url() + "\n"));

  platform.on("GET", "/api/v1/projects", 500, "boom");
  r = run({"configure"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_THAT(r.out, ::testing::EndsWith("\nVerified root@example.com\n"));
  EXPECT_EQ(r.err, "");
}

// ---- maskToken ------------------------------------------------------------------

// The ends show only where at least 24 bytes stay hidden between them.
TEST(MaskToken, HidesAllButTheEndsOfLongTokens) {
  const std::string platformToken = "tsr_" + std::string(36, 'a') + "WXYZ";  // 44 bytes
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"a", "****"},
      {"tsr_12345678", "****"},                     // 12 bytes
      {"tsr_123456789", "****"},                    // 13 bytes
      {"tsr_0123456789abcdef", "****"},             // 20 bytes
      {"tsr_" + std::string(31, 'a') + "WXYZ", "****"},  // 39 bytes: only 23 hidden
      {"tsr_" + std::string(32, 'a') + "WXYZ", "tsr_aaaaaaaa...WXYZ"},  // 40 bytes
      {platformToken, "tsr_aaaaaaaa...WXYZ"},
      // Counted in bytes (40 here): a multi-byte character may be cut.
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9" + std::string(23, 'k') + "\xc3\xa9\xc3\xa9x",
       "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9...\xa9\xc3\xa9x"},
  };
  for (const auto& [token, masked] : cases) {
    EXPECT_EQ(tr::cmd::maskToken(token), masked) << token.size() << " bytes";
  }
}

// ---- config view ------------------------------------------------------------------

TEST_F(ContextsTest, ViewWithoutAFilePrintsTheDefaults) {
  auto r = run({"config", "view"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out, "# " + path() + "\napiVersion: tessarune/v1\nkind: Config\ncontexts: []\n");
  EXPECT_FALSE(std::filesystem::exists(path())) << "view never writes";
}

TEST_F(ContextsTest, ViewMasksTokensUnlessAsked) {
  std::string long40 = "tsr_" + std::string(32, 'k') + "TAIL";
  seed("a", {{"a", "https://a.example.com", long40, "shop", "", true},
             {"b", "https://b.example.com", "tsr_short123", "", "acme", false},
             {"c", "", "", "", "", false}});
  std::string before = file();

  auto r = run({"config", "view"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out, "# " + path() +
                       "\n"
                       "apiVersion: tessarune/v1\n"
                       "kind: Config\n"
                       "current-context: a\n"
                       "contexts:\n"
                       "    - name: a\n"
                       "      server: https://a.example.com\n"
                       "      token: tsr_kkkkkkkk...TAIL\n"
                       "      project: shop\n"
                       "      insecure: true\n"
                       "    - name: b\n"
                       "      server: https://b.example.com\n"
                       "      token: \"****\"\n"
                       "      tenant: acme\n"
                       "    - name: c\n"
                       "      server: \"\"\n");
  EXPECT_THAT(r.out, Not(HasSubstr(long40)));
  // The other formats print the same document, masked the same way.
  r = run({"config", "view", "-o", "json"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_THAT(r.out, HasSubstr("      \"token\": \"tsr_kkkkkkkk...TAIL\",\n"));
  EXPECT_THAT(r.out, Not(HasSubstr(long40)));
  r = run({"config", "view", "-o", "yaml"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out.substr(0, 40), "apiVersion: tessarune/v1\nkind: Config\ncu");
  EXPECT_TRUE(FailedWith(run({"config", "view", "-o", "name"}),
                         "config view does not print kind/name lines; use -o json or -o yaml, "
                         "or leave -o out"));

  r = run({"config", "view", "--show-token"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_THAT(r.out, HasSubstr("      token: " + long40 + "\n"));
  EXPECT_THAT(r.out, HasSubstr("      token: tsr_short123\n"));
  EXPECT_EQ(file(), before);
}

TEST_F(ContextsTest, ViewHidesAPasswordInTheServerURLUnlessAsked) {
  seed("a", {{"a", "https://ops:Pa55word@a.example.com:8443/x", "tsr_short123", "", "", false}});
  auto r = run({"config", "view"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_THAT(r.out, HasSubstr("      server: https://***@a.example.com:8443/x\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("Pa55word")));
  r = run({"config", "view", "--show-token"});
  EXPECT_THAT(r.out, HasSubstr("      server: https://ops:Pa55word@a.example.com:8443/x\n"));
}

// ---- config get-contexts, current-context ----------------------------------------------

TEST_F(ContextsTest, GetContextsListsInFileOrder) {
  auto r = run({"config", "get-contexts"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out, "CURRENT  NAME  SERVER  PROJECT  TENANT\n");

  seed("prod", {{"lab", "", kToken, "", "", false},
                {"prod", "https://prod.example.com", kToken, "shop", "acme", false}});
  r = run({"config", "list-contexts"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out,
            "CURRENT  NAME  SERVER                    PROJECT  TENANT\n"
            "         lab                             -        -\n"
            "*        prod  https://prod.example.com  shop     acme\n");
  EXPECT_THAT(r.out, Not(HasSubstr("tsr_")));
  // The names alone, for scripts, and the contexts as data.
  r = run({"config", "get-contexts", "-o", "name"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out, "lab\nprod\n");
  r = run({"config", "get-contexts", "-o", "json", "--jq", ".[] | select(.current) | .server"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out, "https://prod.example.com\n");
}

TEST_F(ContextsTest, CurrentContextPrintsTheStoredName) {
  auto r = run({"config", "current-context"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: no platform context configured\n");

  seed("gone", {{"here", "", "", "", "", false}});
  r = run({"config", "current-context"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out, "gone\n") << "printed even when no context has that name";
}

// ---- config use-context ----------------------------------------------------------------

TEST_F(ContextsTest, UseContextSwitchesAndSaves) {
  seed("a", {{"a", "https://a.example.com", "", "", "", false},
             {"b", "https://b.example.com", "", "", "", false}});
  auto r = run({"config", "use-context", "b"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out, "Current context is now \"b\" (https://b.example.com)\n");
  EXPECT_EQ(load().CurrentContext, "b");
  EXPECT_EQ(mode(path()), 0600u);
}

TEST_F(ContextsTest, UseContextFailuresLeaveTheFileUntouched) {
  seed("", {{"Prod", "https://a.example.com", "", "", "", false},
            {"lab", "https://b.example.com", "", "", "", false}});
  std::string before = file();
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {{"prod"}, "context \"prod\" is not configured\nDid you mean Prod?"},
           {{""}, "no platform context configured"},
           {{}, "accepts 1 arg(s), received 0"},
           {{"Prod", "lab"}, "accepts 1 arg(s), received 2"},
       }) {
    std::vector<std::string> args{"config", "use-context"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: " + c.error + "\n");
    EXPECT_EQ(file(), before);
  }
}

// ---- config set-project, set-tenant -------------------------------------------------------

TEST_F(ContextsTest, SetProjectAndTenantEditTheChosenContext) {
  seed("a", {{"a", "https://a.example.com", kToken, "old", "", false},
             {"b", "https://b.example.com", kToken, "", "", false}});
  env["TESSARUNE_CONTEXT"] = "a";  // not read by these commands

  auto r = run({"config", "set-tenant", "--context-name", "b", " acme "});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out, "Context \"b\" tenant set to \"acme\"\n");

  r = run({"config", "set-project", "--context", " b ", "web"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out, "Context \"b\" project set to \"web\"\n");

  r = run({"config", "set-project", "-"});  // the current context, cleared
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out, "Context \"a\" project set to \"\"\n");

  auto cfg = load();
  EXPECT_EQ(cfg.CurrentContext, "a");
  EXPECT_EQ(cfg.Contexts[0].Settings.project, "");
  EXPECT_EQ(cfg.Contexts[0].Settings.tenant, "");
  EXPECT_EQ(cfg.Contexts[1].Settings.project, "web");
  EXPECT_EQ(cfg.Contexts[1].Settings.tenant, "acme");
  EXPECT_EQ(cfg.Contexts[1].Settings.token, kToken);
  // A cleared field is left out of the file, and the other context keeps its place.
  std::string text = file();
  EXPECT_EQ(text.find("project: old"), std::string::npos);
  EXPECT_LT(text.find("name: a"), text.find("name: b"));
  EXPECT_EQ(mode(path()), 0600u);
}

TEST_F(ContextsTest, SetProjectNeedsAContext) {
  struct Case {
    std::string current;
    std::vector<tr::config::Context> contexts;
    std::vector<std::string> extra;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", {}, {}, "no platform context configured"},
      {"", {{"a", "", "", "", "", false}, {"b", "", "", "", "", false}}, {},
       "no platform context configured"},
      {"a", {{"a", "", "", "", "", false}}, {"--context-name", "zzz"},
       "context \"zzz\" is not configured"},
  };
  for (const auto& c : cases) {
    seed(c.current, c.contexts);
    std::string before = file();
    std::vector<std::string> args{"config", "set-project", "shop"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: " + c.error + "\n");
    EXPECT_EQ(file(), before);
  }
  // With exactly one context and no current one, that context is edited.
  seed("", {{"only", "", "", "", "", false}});
  auto r = run({"config", "set-project", "shop"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(load().Contexts.at(0).Settings.project, "shop");
}

// ---- config delete-context ------------------------------------------------------------

// Removing the current context says which one is current now.
TEST_F(ContextsTest, DeleteContextPassesTheCurrentMarkOn) {
  seed("b", {{"a", "https://u:pw@a.example.com", "", "", "", false},
             {"b", "", "", "", "", false}, {"c", "", "", "", "", false},
             {"d", "", "", "", "", false}});
  struct Step {
    std::string name;
    std::string out;
    std::string current;  // after the step
  } steps[] = {
      {"b", "Context \"b\" removed\nCurrent context is now \"a\" (https://***@a.example.com)\n",
       "a"},
      {"c", "Context \"c\" removed\n", "a"},
      {"a", "Context \"a\" removed\nCurrent context is now \"d\" ()\n", "d"},
      {"d", "Context \"d\" removed\nNo context is current now; create one with tessarune-cli configure\n",
       ""},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    auto r = run({"config", "delete-context", step.name});
    ASSERT_TRUE(Succeeded(r));
    EXPECT_EQ(r.out, step.out);
    EXPECT_EQ(load().CurrentContext, step.current);
  }
  EXPECT_EQ(file(), "apiVersion: tessarune/v1\nkind: Config\ncontexts: []\n");
  EXPECT_EQ(mode(path()), 0600u);

  // With no current context, removing one leaves it so, and says nothing more.
  seed("", {{"a", "", "", "", "", false}, {"b", "", "", "", "", false}});
  auto r = run({"config", "delete-context", "a"});
  EXPECT_EQ(r.out, "Context \"a\" removed\n");
  EXPECT_EQ(load().CurrentContext, "");

  r = run({"config", "delete-context", "staging"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: context \"staging\" is not configured\n");
}

// ---- the file's lock, and hostile files ------------------------------------------------

TEST_F(ContextsTest, CommandsThatChangeTheFileWaitForItsLock) {
  seed("a", {{"a", platform.url(), kToken, "", "", false}, {"b", "", "", "", "", false}});
  const std::string before = file();
  int held = open((path() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);  // another run is changing the file

  const std::string error = path() + " is being changed by another tessarune-cli command (waited " +
                            "10s for " + path() + ".lock); try again";
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"configure", "--project", "web", "--verify=false"},
           {"configure", "--token-stdin", "--verify=false"},
           {"config", "use-context", "b"},
           {"config", "set-project", "web"},
           {"config", "set-tenant", "acme"},
           {"config", "delete-context", "b"},
       }) {
    SCOPED_TRACE(args[1]);
    clock.sleeps.clear();
    auto r = run(args, kToken);
    EXPECT_TRUE(tr::testing::FailedWith(r, error));
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(clock.sleeps.empty()) << "the wait goes through the run's clock";
    EXPECT_EQ(file(), before);
  }
  // Reading takes no lock.
  EXPECT_TRUE(Succeeded(run({"config", "view"})));
  EXPECT_TRUE(Succeeded(run({"config", "current-context"})));

  close(held);
  ASSERT_TRUE(Succeeded(run({"config", "set-project", "web"})));
  EXPECT_EQ(load().Contexts.at(0).Settings.project, "web");
}

// The built program, run with the given environment and arguments, under a
// time limit.
struct Exit {
  int status = -1;
  std::string output;
};
Exit runBinary(const std::string& envAssignments, const std::string& args) {
  std::string cmd =
      envAssignments + " timeout 10 " + tr::testing::CliBinary() + " " + args + " 2>&1 </dev/null";
  Exit e;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return e;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) e.output += buf;
  int raw = pclose(p);
  e.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return e;
}

// version still works (and says no more than its own version) when the context
// file is something no context can be read from.
TEST(VersionWithAHostileContextFile, PrintsItsVersionAndSucceeds) {
  tr::testing::TempDir dir;
  const std::string fifo = dir.file("fifo.yaml");  // without a writer: opening it blocks
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = dir.file("big.yaml");
  WriteFile(big, "");
  ASSERT_EQ(truncate(big.c_str(), tr::config::kMaxFileSize + 1), 0);

  for (const std::string& path : {fifo, big}) {
    Exit e = runBinary("TESSARUNE_CONFIG=" + path, "version");
    EXPECT_EQ(e.status, 0) << path;
    EXPECT_EQ(e.output, "tessarune-cli version " + std::string(tr::cmd::Version()) + "\n") << path;
  }
}

// Twenty runs at once, each changing its own context: every change is kept.
TEST(ConcurrentContextRuns, KeepEveryChange) {
  tr::testing::TempDir home;
  const std::string path = home.file("config.yaml");
  const std::vector<std::string> envs = {"TESSARUNE_CONFIG=" + path, "HOME=" + home.path()};
  constexpr int kRuns = 20;

  // Starts every command line at once and returns their exit statuses.
  auto runAll = [&](const std::function<std::vector<std::string>(int)>& argsFor) {
    std::vector<char*> envp;
    for (const auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    std::vector<pid_t> pids;
    for (int i = 0; i < kRuns; ++i) {
      std::vector<std::string> words = {"timeout", "60", tr::testing::CliBinary()};
      for (auto& a : argsFor(i)) words.push_back(a);
      std::vector<char*> argv;
      for (auto& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      pid_t pid = -1;
      if (posix_spawnp(&pid, "timeout", &actions, nullptr, argv.data(), envp.data()) == 0) {
        pids.push_back(pid);
      }
      posix_spawn_file_actions_destroy(&actions);
    }
    std::vector<int> statuses;
    for (pid_t pid : pids) {
      int raw = 0;
      waitpid(pid, &raw, 0);
      statuses.push_back(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1);
    }
    return statuses;
  };
  const std::vector<int> allZero(kRuns, 0);

  EXPECT_EQ(runAll([](int i) {
              std::string n = std::to_string(i);
              return std::vector<std::string>{"configure", "--context-name", "c" + n, "--server",
                                              "https://p" + n + ".example.com", "--token",
                                              "tsr_token" + n, "--verify=false"};
            }),
            allZero);
  EXPECT_EQ(runAll([](int i) {
              std::string n = std::to_string(i);
              return std::vector<std::string>{"config", "set-project", "--context-name", "c" + n,
                                              "project" + n};
            }),
            allZero);

  auto cfg = tr::config::Load(tr::Env{{"TESSARUNE_CONFIG", path}});
  EXPECT_EQ(cfg.Contexts.size(), static_cast<size_t>(kRuns));
  for (int i = 0; i < kRuns; ++i) {
    std::string n = std::to_string(i);
    SCOPED_TRACE("c" + n);
    auto it = std::find_if(cfg.Contexts.begin(), cfg.Contexts.end(),
                           [&](const auto& c) { return c.Name == "c" + n; });
    ASSERT_NE(it, cfg.Contexts.end());
    EXPECT_EQ(it->Settings.server, "https://p" + n + ".example.com");
    EXPECT_EQ(it->Settings.token, "tsr_token" + n);
    EXPECT_EQ(it->Settings.project, "project" + n);
  }
}

// At a terminal, --token-stdin asks for the token on standard error and the
// terminal does not show what is typed.
TEST(ConfigureAtATerminal, AsksForTheTokenAndKeepsItUnseen) {
  tr::testing::TempDir home;
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  const tr::Env env{{"TESSARUNE_CONFIG", home.file("config.yaml")}, {"HOME", home.path()}};
  const std::string token = "tsr_TYPEDsecret0123456789";

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(terminal, 0);
    dup2(terminal, 1);
    dup2(terminal, 2);
    int status = tr::cmd::Execute({"configure", "--server", "https://platform.example.com",
                                   "--token-stdin", "--verify=false"},
                                  std::cin, std::cout, std::cerr, env);
    std::cout.flush();
    std::cerr.flush();
    _exit(status);
  }

  // What the terminal shows, read for at most the given time or until done().
  std::string screen;
  auto watch = [&](std::chrono::milliseconds limit, const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        char buf[256];
        ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) screen.append(buf, static_cast<size_t>(n));
      }
    }
  };
  watch(std::chrono::seconds(10), [&] { return screen.find("Token: ") != std::string::npos; });
  ASSERT_EQ(screen, "Token: ") << "no prompt";
  std::string typed = token + "\n";
  ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));

  int raw = 0;
  watch(std::chrono::seconds(10), [&] { return waitpid(pid, &raw, WNOHANG) == pid; });
  if (!WIFEXITED(raw)) {
    kill(pid, SIGKILL);
    waitpid(pid, &raw, 0);
    ADD_FAILURE() << "still running after the token was typed: " << screen;
  }
  watch(std::chrono::milliseconds(200), [] { return false; });  // the rest of the output

  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 0) << screen;
  EXPECT_THAT(screen, Not(HasSubstr("TYPED"))) << "the token was shown";
  EXPECT_THAT(screen, HasSubstr("Context \"default\" saved to"));
  termios after{};
  ASSERT_EQ(tcgetattr(terminal, &after), 0);
  EXPECT_TRUE(after.c_lflag & ECHO) << "echo must come back";
  EXPECT_EQ(tr::config::Load(env).Contexts.at(0).Settings.token, token);
  close(terminal);
  close(master);
}

TEST_F(ContextsTest, ConfigCommandsNeverReachThePlatform) {
  seed("a", {{"a", platform.url(), kToken, "", "", false}});
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"config", "view"},
           {"config", "get-contexts"},
           {"config", "current-context"},
           {"config", "use-context", "a"},
           {"config", "set-project", "shop"},
           {"config", "set-tenant", "acme"},
           {"config", "delete-context", "a"},
       }) {
    auto r = run(args);
    EXPECT_EQ(r.status, 0) << args[1] << ": " << r.err;
  }
  EXPECT_TRUE(platform.requests().empty());
}

}  // namespace

namespace {

TEST_F(ContextsTest, StoredServerURLsNeverShowUserInformation) {
  // A URL with credentials edited into the file by hand.
  tr::config::Context edited;
  edited.Name = "edited";
  edited.Settings.server = "https://ops:tsr_hidden@platform.example.com";
  seed("", {edited});
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"config", "get-contexts"},
        std::vector<std::string>{"config", "use-context", "edited"}}) {
    auto r = run(args);
    ASSERT_TRUE(Succeeded(r));
    EXPECT_THAT(r.out, HasSubstr("https://***@platform.example.com"));
    EXPECT_THAT(r.out, Not(HasSubstr("tsr_hidden")));
  }
}

}  // namespace
