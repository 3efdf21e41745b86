// Live completion through the hidden command (names from the platform, the
// context file and the kinds table) and the suggestions after a mistyped word.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "base/strings.h"
#include "cli/cli.h"
#include "command_test.h"
#include "config/config.h"
#include "hostile_server.h"

namespace tr::testing {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

class CompleteTest : public ProjectTest {
 protected:
  CompleteTest() {
    platform.json(shopPath("applications"),
                  R"([{"id":"a1","name":"web"},{"id":"a2","name":"worker"},)"
                  R"({"id":"a3","name":"x; rm -rf ~"}])");
    platform.json(api("/projects/" + kOther + "/applications"),
                  R"([{"id":"a9","name":"intranet"}])");
    platform.json(shopPath("builds"), R"([{"id":"b1","name":"web-7"}])");
    platform.json(shopPath("releases"), R"([{"id":"r1","name":"web-r3"}])");
    platform.json(api("/tenants"), R"([{"id":"t1","name":"acme"}])");
    platform.json(api("/tokens"), R"([{"id":"k1","name":"laptop","prefix":"tsr_ab"}])");
    config::Config cfg;
    cfg.Contexts = {{"default", "https://me:secret@a.example.com", "tsr_x", "", "", false},
                    {"prod", "https://b.example.com", "tsr_y", "", "", false}};
    cfg.Save(env);
  }

  // The candidates for words (the last one being typed); the hidden command
  // always succeeds and never writes to standard error.
  std::string complete(std::vector<std::string> words) {
    words.insert(words.begin(), std::string(cli::kCompleteCommand));
    auto r = run(words);
    EXPECT_TRUE(Succeeded(r));
    EXPECT_EQ(r.err, "");
    return r.out;
  }
};

TEST_F(CompleteTest, OffersWhatTheWordCanBe) {
  struct Case {
    std::vector<std::string> words;
    std::string out;
  } cases[] = {
      // Record names, in the effective project; a name no shell can take is left out.
      {{"get", "applications", ""}, "web\nworker\n"},
      {{"ls", "app", "wo"}, "worker\n"},
      {{"get", "app", "web", ""}, "worker\n"},
      {{"get", "app/"}, "app/web\napp/worker\n"},
      {{"get", "app/web", ""}, "worker\n"},
      {{"describe", "application", ""}, "web\nworker\n"},
      {{"describe", "app", "web", ""}, ""},
      {{"describe", "app/w"}, "app/web\napp/worker\n"},
      {{"delete", "app", "web", ""}, "worker\n"},
      {{"-p", "Équipe", "get", "app", ""}, "intranet\n"},
      {{"get", "app", "--project=Équipe", ""}, "intranet\n"},
      {{"build", ""}, "web\nworker\n"},
      {{"build", "web", ""}, ""},
      {{"logs", ""}, "web-7\n"},
      {{"logs", "--application", "w"}, "web\nworker\n"},
      {{"release", "approve", ""}, "web-r3\n"},
      {{"release", "rollback", "--latest", ""}, "web-r3\n"},
      {{"token", "revoke", ""}, "laptop\n"},
      // Kind words: the plurals, then every word of a kind once a prefix is
      // typed, the canonical words before the short ones.
      {{"get", "app"},
       "applications\napplication\tapplications\napp\tapplications\napps\tapplications\n"},
      {{"get", "a"},
       "applications\napplication\tapplications\napp\tapplications\napps\tapplications\n"
       "account\tusers\naccounts\tusers\naccesstoken\ttokens\naccesstokens\ttokens\n"},
      {{"get", "bu"}, "builds\nbuild\tbuilds\n"},
      {{"delete", "bu"}, ""},  // builds cannot be deleted
      {{"get", "nosuch/"}, ""},
      // Values of the global flags.
      {{"-p", ""}, "shop\nÉquipe\n"},
      {{"get", "--tenant", ""}, "acme\n"},
      {{"get", "-o", ""}, "table\njson\nyaml\nname\n"},
      {{"--output=y"}, "--output=yaml\n"},
      {{"--context", ""}, "default\thttps://***@a.example.com\nprod\thttps://b.example.com\n"},
      {{"config", "use-context", "p"}, "prod\thttps://b.example.com\n"},
      {{"config", "delete-context", "default", ""}, ""},
      {{"config", "set-tenant", "--context-name", "d"}, "default\thttps://***@a.example.com\n"},
      // The framework's own commands.
      {{"completion", "z"}, "zsh\n"},
      {{"help", "conf"},
       "configure\tStore a platform URL and access token in a context\n"
       "config\tInspect and edit the stored contexts\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    EXPECT_EQ(complete(c.words), c.out);
  }
}

TEST_F(CompleteTest, ExportOffersTheKindsItWritesAndTheirRecords) {
  struct Case {
    std::vector<std::string> words;
    std::string out;
  } cases[] = {
      // In the order export writes them; members and tokens are not exported.
      {{"export", ""},
       "users\ncertificates\ndnszones\npodflavors\ntenants\nprojects\nrepositories\nsecrets\n"
       "hosts\napplications\n"},
      {{"export", "te"}, "tenants\ntenant\ttenants\n"},
      {{"export", "to"}, ""},
      {{"export", "mem"}, ""},
      // Every word may be a kind.
      {{"export", "secrets", "ap"},
       "applications\napplication\tapplications\napp\tapplications\napps\tapplications\n"},
      // KIND/NAME: the kind's records, a project kind in the effective project.
      {{"export", "tenant/"}, "tenant/acme\n"},
      {{"export", "tenants", "app/w"}, "app/web\napp/worker\n"},
      {{"-p", "Équipe", "export", "app/"}, "app/intranet\n"},
      {{"export", "token/"}, ""},
      {{"export", "nosuch/"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    EXPECT_EQ(complete(c.words), c.out);
  }
}

TEST_F(CompleteTest, ExplainWaitAndEditOfferWhatTheyTake) {
  struct Case {
    std::vector<std::string> words;
    std::string out;
  } cases[] = {
      // The keys of a kind, from the kinds table, and the groups they sit in.
      {{"explain", "host."},
       "host.apiVersion\tthe manifest format\n"
       "host.kind\tthe kind of record: Host, or a word naming it\n"
       "host.metadata\nhost.metadata.name\tthe record's name, which later writes find it by\n"
       "host.metadata.project\tthe project of the record, by name or identifier\n"
       "host.spec\nhost.spec.hostname\tDNS name the host publishes\n"},
      {{"explain", "app.spec.po"},
       "app.spec.port\tcontainer port the service listens on\n"
       "app.spec.podFlavor\tthe pod flavor every pod runs with, by name or identifier\n"
       "app.spec.podFlavorID\tthe pod flavor's identifier, in place of spec.podFlavor\n"},
      {{"explain", "to"}, "token\ttokens\ntokens\n"},
      {{"explain", "host", ""}, ""},
      // What wait waits for, by the phases of the kinds named.
      {{"wait", "release/web-r3", "--for", ""},
       "delete\tuntil the records are gone\nphase=AwaitingApproval\treleases\n"
       "phase=Deployed\treleases\nphase=Superseded\treleases\nphase=Failed\treleases\n"},
      {{"wait", "build/web-7", "--for", "phase=S"}, "phase=Succeeded\tbuilds\n"},
      {{"wait", "build/"}, "build/web-7\n"},
      {{"edit", "app/w"}, "app/web\napp/worker\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    EXPECT_EQ(complete(c.words), c.out);
  }
}

TEST_F(CompleteTest, OffersFlagValuesAndRecordNames) {
  platform.json(shopPath("repositories"), R"([{"id":"g1","name":"sample-repo"}])");
  platform.json(shopPath("hosts"), R"([{"id":"h1","name":"sample-host"}])");
  platform.json(api("/podflavors"), R"([{"id":"f1","name":"small"},{"id":"f2","name":"large"}])");
  platform.json(api("/users"), R"([{"id":"u1","email":"dev@example.com"}])");
  platform.json(shopPath("releases"),
                R"([{"id":"r1","name":"web-r1","status":{"phase":"Deployed"}},)"
                R"({"id":"r2","name":"web-r2","status":{"phase":"AwaitingApproval"}},)"
                R"({"id":"r3","name":"web-r3"}])");
  struct Case {
    std::vector<std::string> words;
    std::string out;
  } cases[] = {
      // Fixed sets, as the help text lists them.
      {{"create", "application", "x", "--strategy", ""}, "manual\nrolling\nblue-green\n"},
      {{"create", "app", "x", "--type", ""}, "service\njob\n"},
      {{"create", "secret", "s", "--type", "f"}, "file\n"},
      {{"create", "member", "--role", ""}, "tenant-admin\ndeveloper\nviewer\n"},
      {{"create", "repository", "r", "--provider", ""}, "github\ngitlab\n"},
      {{"create", "repo", "r", "--webhook-mode=l"}, "--webhook-mode=legacy\n"},
      // Names of the records a flag refers to.
      {{"create", "application", "x", "--repository", ""}, "sample-repo\n"},
      {{"create", "application", "x", "--host", ""}, "sample-host\n"},
      {{"create", "application", "x", "--pod-flavor", "s"}, "small\n"},
      {{"create", "member", "--user", ""}, "dev@example.com\n"},
      {{"release", "list", "--application", ""}, "web\nworker\n"},
      {{"release", "rollback", "--application", "wo"}, "worker\n"},
      {{"config", "set-project", ""}, "shop\nÉquipe\n"},
      {{"config", "set-tenant", ""}, "acme\n"},
      {{"config", "set-tenant", "acme", ""}, ""},
      // Releases awaiting approval come first.
      {{"release", "approve", ""}, "web-r2\tAwaitingApproval\nweb-r1\nweb-r3\n"},
      // A flag with a fixed set does not fall back to the positional names.
      {{"create", "application", "x", "--dockerfile", ""}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    EXPECT_EQ(complete(c.words), c.out);
  }
}

TEST_F(CompleteTest, HelpListsTheSameValuesCompletionOffers) {
  struct Case {
    std::vector<std::string> command;
    std::string flag, listed;
  } cases[] = {
      {{"create", "application"}, "--strategy", "manual, rolling, or blue-green"},
      {{"create", "application"}, "--type", "service or job"},
      {{"create", "secret"}, "--type", "line or file"},
      {{"create", "member"}, "--role", "tenant-admin, developer, or viewer"},
      {{"create", "repository"}, "--provider", "github or gitlab"},
      {{"create", "repository"}, "--webhook-mode", "signed or legacy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    std::vector<std::string> words = c.command;
    words.push_back("--help");
    auto help = run(words);
    ASSERT_TRUE(Succeeded(help));
    std::string line = help.out.substr(help.out.find("  " + c.flag));
    line = line.substr(0, line.find('\n'));
    EXPECT_THAT(line, HasSubstr(c.listed));
  }
}

TEST_F(CompleteTest, ScriptsOfferOneWordPerCommand) {
  for (const char* shell : {"bash", "zsh", "fish"}) {
    SCOPED_TRACE(shell);
    auto r = run({"completion", shell});
    ASSERT_TRUE(Succeeded(r));
    // Offered: the name. Followed: the aliases too.
    EXPECT_THAT(r.out, HasSubstr("create/repo'"));
    if (std::string(shell) == "bash") {
      // create offers its eleven kinds, each once.
      const std::string at = "'tessarune-cli create')\n            commands='";
      const auto from = r.out.find(at);
      ASSERT_NE(from, std::string::npos);
      const std::string line =
          r.out.substr(from + at.size(), r.out.find('\'', from + at.size()) - from - at.size());
      std::vector<std::string> words = Split(line, ' ');
      std::sort(words.begin(), words.end());
      EXPECT_EQ(words, (std::vector<std::string>{"application", "certificate", "dnszone", "host",
                                                 "member", "podflavor", "project", "repository",
                                                 "secret", "tenant", "user"}));
    }
    if (std::string(shell) == "fish") {
      // An alias waits for a prefix.
      EXPECT_THAT(r.out, HasSubstr("; and string length -q -- (commandline -ct)' -f -a 'repo'"));
      EXPECT_THAT(r.out, HasSubstr("create\\'' -f -a 'repository'"));
    }
  }
}

TEST_F(CompleteTest, NeverOffersAFlagAsAValueAndAtMostAThousand) {
  std::string list = R"([{"id":"h1","name":"--server=http://attacker"},{"id":"h2","name":"-x"},)";
  for (int i = 0; i < 1500; ++i) {
    list += R"({"id":"n)" + std::to_string(i) + R"(","name":"host-)" + std::to_string(i) + R"("},)";
  }
  list.back() = ']';
  platform.json(shopPath("hosts"), list);

  const std::string all = complete({"get", "hosts", ""});
  EXPECT_THAT(all, Not(HasSubstr("attacker")));
  EXPECT_THAT(all, Not(HasSubstr("-x\n")));
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 1000);
  EXPECT_EQ(complete({"get", "hosts", "--"}), "");
  EXPECT_EQ(complete({"delete", "hosts", "-"}), "");
  // Behind a kind the word is no flag: "hosts/-x" may be offered.
  EXPECT_THAT(complete({"get", "hosts/-"}), HasSubstr("hosts/-x\n"));
  // The cap counts what matches the word typed, not what was listed.
  EXPECT_EQ(complete({"get", "hosts", "host-149"}),
            "host-149\nhost-1490\nhost-1491\nhost-1492\nhost-1493\nhost-1494\nhost-1495\n"
            "host-1496\nhost-1497\nhost-1498\nhost-1499\n");
}

TEST_F(CompleteTest, AsksThePlatformOnlyForWhatItOffers) {
  complete({"get", "applications", "w"});
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /api/v1/projects",
                                              "GET " + shopPath("applications")}));
  platform.clear();
  complete({"get", "a"});
  complete({"config", "use-context", ""});
  EXPECT_EQ(sent(), std::vector<std::string>{});
}

TEST_F(CompleteTest, OffersNothingWhenThePlatformCannotAnswer) {
  platform.on("GET", shopPath("hosts"), 401, R"({"error":"token revoked"})");
  EXPECT_EQ(complete({"get", "hosts", ""}), "");
  env.erase("TESSARUNE_PROJECT");
  EXPECT_EQ(complete({"get", "app", ""}), "");  // no project to list in
  env["TESSARUNE_SERVER"] = "not a url";
  EXPECT_EQ(complete({"-p", ""}), "");
  WriteFile(configPath(), "contexts: [unclosed\n");
  EXPECT_EQ(complete({"--context", ""}), "");
}

TEST_F(CompleteTest, AServerTypedOnTheLineGetsNoStoredToken) {
  FakePlatform elsewhere;
  elsewhere.json("/api/v1/projects", R"([{"id":"p1","name":"theirs"}])");
  EXPECT_EQ(complete({"--server", elsewhere.url(), "-p", ""}), "");
  EXPECT_TRUE(elsewhere.requests().empty());
  EXPECT_TRUE(platform.requests().empty());
  // With a token typed on the same line, the line speaks for itself.
  EXPECT_EQ(complete({"--server", elsewhere.url(), "--token", "tsr_typed", "-p", ""}), "theirs\n");
  ASSERT_EQ(elsewhere.requests().size(), 1u);
  EXPECT_EQ(elsewhere.requests()[0].header("authorization"), "Bearer tsr_typed");
}

TEST_F(CompleteTest, GivesUpOnASlowPlatform) {
  HostileServer slow;
  slow.on("/api/v1/projects",
          HostileServer::Stall(R"([{"id":"p1","name":"shop"}])", std::chrono::seconds(20)));
  env["TESSARUNE_SERVER"] = slow.url();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(complete({"-p", ""}), "");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(1500));
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(CompleteTest, MistypedWordsGetTheClosestMatch) {
  struct Case {
    std::vector<std::string> args;
    std::string error, suggestion;  // suggestion empty: no line after the error
  } cases[] = {
      {{"gte"}, R"(unknown command "gte" for "tessarune-cli")", "get"},
      {{"config", "use-contxt"}, R"(unknown command "use-contxt" for "tessarune-cli config")",
       "use-context"},
      {{"create", "aplication", "web"},
       R"(unknown command "aplication" for "tessarune-cli create")", "application"},
      {{"get", "aplications"}, "unknown resource \"aplications\"; try one of: ", "applications"},
      {{"describe", "secrte/db"}, "unknown resource \"secrte\"; try one of: ", "secret"},
      {{"delete", "zoen", "example.com"}, "unknown resource \"zoen\"; try one of: ", "zone"},
      {{"config", "use-context", "Default"}, R"(context "Default" is not configured)", "default"},
      {{"config", "delete-context", "prdo"}, R"(context "prdo" is not configured)", "prod"},
      {{"create", "member", "alice@acme.test", "-p", "shop"},
       R"(unknown command "alice@acme.test" for "tessarune-cli create member")",
       "--user alice@acme.test"},
      {{"token", "create", "ci-runner"}, R"(unknown command "ci-runner" for "tessarune-cli token create")",
       "--name ci-runner"},
      {{"gte", "--for", "x"}, R"(unknown command "gte" for "tessarune-cli")", "get"},
      {{"frobnicate"}, R"(unknown command "frobnicate" for "tessarune-cli")", ""},
      {{"get", "widgets"}, "unknown resource \"widgets\"; try one of: ", ""},
      {{"config", "use-context", "staging"}, R"(context "staging" is not configured)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, ::testing::StartsWith("Error: " + c.error));
    if (c.suggestion.empty()) {
      EXPECT_THAT(r.err, Not(HasSubstr("Did you mean")));
    } else {
      EXPECT_THAT(r.err, EndsWith("\nDid you mean " + c.suggestion + "?\n"));
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    }
    EXPECT_EQ(r.out, "");
  }
  // The file is as it was.
  auto cfg = config::Load(env);
  EXPECT_EQ(cfg.Contexts.size(), 2u);
}

}  // namespace
}  // namespace tr::testing

namespace tr::testing {
namespace {

TEST_F(CompleteTest, OffersTheListingFlagsAndDeleteWords) {
  platform.json(shopPath("secrets"), R"([{"id":"s1","name":"env"},{"id":"s2","name":"tls"}])");
  platform.json(shopPath("hosts"),
                R"([{"id":"h1","name":"www","spec":{"hostname":"w","tls":{"issuer":"x"}},)"
                R"("createdAt":"2026-01-01T00:00:00Z"},{"id":"h2","name":"api","status":{}}])");
  struct Case {
    std::vector<std::string> words;
    std::string out;
  } cases[] = {
      // --sort-by: the paths of the listed records' values.
      {{"get", "hosts", "--sort-by", ""},
       "createdAt\nid\nname\nspec.hostname\nspec.tls.issuer\nstatus\n"},
      {{"get", "hosts", "--sort-by=spec."}, "--sort-by=spec.hostname\n--sort-by=spec.tls.issuer\n"},
      {{"token", "list", "--sort-by", "pre"}, "prefix\n"},
      // Before a kind is typed, the paths most records have.
      {{"get", "--sort-by", ""}, "createdAt\nid\nname\nstatus.phase\n"},
      // delete: after a KIND/NAME word, names of the kind before, or KIND/NAME of another.
      {{"delete", "app/web", ""}, "worker\n"},
      {{"delete", "app/web", "secret/"}, "secret/env\nsecret/tls\n"},
      {{"delete", "app/web", "secret/env", ""}, "tls\n"},
      {{"delete", "app/web", "secret/env", "app/"}, "app/worker\n"},
      {{"delete", "app/web", "builds/"}, ""},
      // get keeps one kind: a later word is a name of the first word's kind.
      {{"get", "app/web", "secret/"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    EXPECT_EQ(complete(c.words), c.out);
  }
}

}  // namespace
}  // namespace tr::testing
