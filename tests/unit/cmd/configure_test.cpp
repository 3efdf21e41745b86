// configure and the config group, run in-process against a scripted platform
// with the context file in a temporary directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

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

const std::string kToken = "tsr_0123456789abcdef0123456789abcdef";  // 36 bytes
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
  EXPECT_EQ(cfg.Contexts[0].Server, platform.url() + "/");
  EXPECT_EQ(cfg.Contexts[0].Token, kToken);
  EXPECT_FALSE(cfg.Contexts[0].Insecure);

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
  EXPECT_EQ(c.Server, platform.url());
  EXPECT_EQ(c.Token, kToken);
  EXPECT_EQ(c.Project, "shop");
  EXPECT_EQ(c.Tenant, "acme");
  EXPECT_TRUE(c.Insecure) << "a run without --insecure must keep the stored switch on";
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
  EXPECT_EQ(cfg.Contexts[1].Project, "web");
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
  EXPECT_EQ(load().Contexts.at(0).Token, kToken);

  // Empty input keeps the stored token; the flag value is not used instead.
  r = run({"configure", "--token-stdin", "--token", "tsr_ignored", "--verify=false"}, "");
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(load().Contexts.at(0).Token, kToken);

  // Exactly the limit is accepted.
  std::string full = "tsr_" + std::string(4092, 'x');
  r = run({"configure", "--token-stdin", "--verify=false"}, full);
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(load().Contexts.at(0).Token, full);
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
       "--token or --token-stdin is required; create one in the console under API tokens"},
      {{"--server", "localhost:8080", "--token", kToken},
       "",
       "\"localhost:8080\" is not a platform URL; use http(s)://host[:port]"},
      {{"--server", "ftp://platform.example.com", "--token", kToken},
       "",
       "\"ftp://platform.example.com\" is not a platform URL; use http(s)://host[:port]"},
      {{"--server", "https://user:pw@platform.example.com", "--token", kToken},
       "",
       "the platform URL must not carry credentials, a query, or a fragment"},
      {{"extra", "--server", "https://platform.example.com", "--token", kToken},
       "",
       "unknown command \"extra\" for \"tessarune-cli configure\""},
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
  EXPECT_EQ(load().Contexts.at(0).Token, "abc123secret");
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
  EXPECT_EQ(load().Contexts.at(0).Token, kToken);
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
  EXPECT_THAT(r.err, HasSubstr("Error: configuration saved, but the platform rejected the "
                               "credential: cannot reach " + url + ": "));
  EXPECT_THAT(r.err, Not(HasSubstr("Hint:")));
  EXPECT_THAT(r.err, Not(HasSubstr(kToken)));
  EXPECT_EQ(load().Contexts.at(0).Server, url);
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

TEST(MaskToken, HidesAllButTheEnds) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"a", "****"},
      {"tsr_12345678", "****"},            // 12 bytes
      {"tsr_123456789", "tsr_12345678...6789"},  // 13 bytes
      {"tsr_" + std::string(32, 'a') + "WXYZ", "tsr_aaaaaaaa...WXYZ"},
      // Counted in bytes: a multi-byte character may be cut.
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9x",
       "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9...\xa9\xc3\xa9x"},
  };
  for (const auto& [token, masked] : cases) EXPECT_EQ(tr::cmd::maskToken(token), masked) << token;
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

  auto r = run({"config", "view", "-o", "json"});  // --output is not read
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

  r = run({"config", "view", "--show-token"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_THAT(r.out, HasSubstr("      token: " + long40 + "\n"));
  EXPECT_THAT(r.out, HasSubstr("      token: tsr_short123\n"));
  EXPECT_EQ(file(), before);
}

// ---- config get-contexts, current-context ----------------------------------------------

TEST_F(ContextsTest, GetContextsListsInFileOrder) {
  auto r = run({"config", "get-contexts"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out, "CURRENT  NAME  SERVER  PROJECT  TENANT\n");

  seed("prod", {{"lab", "", kToken, "", "", false},
                {"prod", "https://prod.example.com", kToken, "shop", "acme", false}});
  r = run({"config", "list-contexts", "-o", "yaml"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out,
            "CURRENT  NAME  SERVER                    PROJECT  TENANT\n"
            "         lab                             -        -\n"
            "*        prod  https://prod.example.com  shop     acme\n");
  EXPECT_THAT(r.out, Not(HasSubstr("tsr_")));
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
           {{"prod"}, "context \"prod\" is not configured"},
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
  EXPECT_EQ(cfg.Contexts[0].Project, "");
  EXPECT_EQ(cfg.Contexts[0].Tenant, "");
  EXPECT_EQ(cfg.Contexts[1].Project, "web");
  EXPECT_EQ(cfg.Contexts[1].Tenant, "acme");
  EXPECT_EQ(cfg.Contexts[1].Token, kToken);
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
  EXPECT_EQ(load().Contexts.at(0).Project, "shop");
}

// ---- config delete-context ------------------------------------------------------------

TEST_F(ContextsTest, DeleteContextPassesTheCurrentMarkOn) {
  seed("b", {{"a", "", "", "", "", false}, {"b", "", "", "", "", false},
             {"c", "", "", "", "", false}});
  auto r = run({"config", "delete-context", "b"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out, "Context \"b\" removed\n");
  auto cfg = load();
  EXPECT_EQ(cfg.CurrentContext, "a");
  ASSERT_EQ(cfg.Contexts.size(), 2u);
  EXPECT_EQ(cfg.Contexts[1].Name, "c");

  r = run({"config", "delete-context", "B"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: context \"B\" is not configured\n");

  ASSERT_EQ(run({"config", "delete-context", "a"}).status, 0);
  ASSERT_EQ(run({"config", "delete-context", "c"}).status, 0);
  EXPECT_EQ(file(), "apiVersion: tessarune/v1\nkind: Config\ncontexts: []\n");
  EXPECT_EQ(mode(path()), 0600u);
}

TEST_F(ContextsTest, ConfigCommandsNeverReachThePlatform) {
  seed("a", {{"a", platform.url(), kToken, "", "", false}});
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"config", "view"},
           {"config", "get-contexts"},
           {"config", "current-context"},
           {"config", "use-context", "a"},
           {"config", "set-project", "shop", "-o", "bogus"},
           {"config", "set-tenant", "acme"},
           {"config", "delete-context", "a"},
       }) {
    auto r = run(args);
    EXPECT_EQ(r.status, 0) << args[1] << ": " << r.err;
  }
  EXPECT_TRUE(platform.requests().empty());
}

}  // namespace
