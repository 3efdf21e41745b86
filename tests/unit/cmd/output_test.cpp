// -o in every command: a command prints what it did in the format asked,
// or refuses that format before it reads a setting or sends a request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "base/strings.h"
#include "command_test.h"

namespace tr::testing {
namespace {

// Scripts each lookup and write that the commands of the second test need. The words typed are
// names, while the write paths hold identifiers, so "delete app web" has to find a1 in the list
// before its DELETE can match applications/a1.
class OutputTest : public ProjectTest {
 protected:
  OutputTest() {
    platform.json(shopPath("applications"), R"([{"id":"a1","name":"web"}])");
    platform.on("DELETE", shopPath("applications/a1"), 204, "");
    platform.json(shopPath("releases"), R"([{"id":"r1","name":"web-v2","status":{"phase":"AwaitingApproval"}}])");
    platform.on("POST", shopPath("releases/r1/approve"), 204, "");
    // The build is named web-7, unlike the application web, so a printed build/web-7 can only come
    // from this answer.
    platform.on("POST", shopPath("applications/a1/build"), 201,
                R"({"id":"b1","name":"web-7","status":{"phase":"Pending"}})");
    platform.json(api("/tokens"), R"([{"id":"k1","name":"ci","prefix":"tsr_ab"}])");
    // The delete is scripted on the collection path itself, unlike the application's, whose path
    // ends in the identifier.
    platform.on("DELETE", api("/tokens"), 204, "");
  }
};

// The advice in each message follows what the command can print: delete offers name, whoami offers
// json and yaml, and logs offers nothing but leaving -o out. A word that is no format at all, such
// as csv, gets the list of formats instead.
TEST_F(OutputTest, ACommandThatCannotShowAFormatRefusesItBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"delete", "app", "web", "-o", "json"},
       "delete does not print JSON; use -o name, or leave -o out"},
      {{"rm", "app/web", "app/api", "-o", "yaml"}, "delete does not print YAML; use -o name, or leave -o out"},
      {{"release", "approve", "web-v2", "-o", "json"},
       "release approve does not print JSON; use -o name, or leave -o out"},
      {{"release", "rollback", "--latest", "-o", "yaml"},
       "release rollback does not print YAML; use -o name, or leave -o out"},
      {{"token", "revoke", "ci", "-o", "json"},
       "token revoke does not print JSON; use -o name, or leave -o out"},
      {{"token", "create", "--name", "x", "-o", "name"},
       "token create does not print kind/name lines; use -o json or -o yaml, or leave -o out"},
      {{"create", "member", "--user", "a@b.test", "-o", "json"},
       "create member does not print JSON; use -o name, or leave -o out"},
      {{"logs", "web-7", "-o", "json"}, "logs does not print JSON; leave -o out"},
      {{"logs", "web-7", "-o", "name"}, "logs does not print kind/name lines; leave -o out"},
      {{"config", "current-context", "-o", "yaml"},
       "config current-context does not print YAML; leave -o out"},
      {{"config", "use-context", "a", "-o", "json"},
       "config use-context does not print JSON; leave -o out"},
      {{"config", "set-project", "shop", "-o", "name"},
       "config set-project does not print kind/name lines; leave -o out"},
      {{"configure", "--server", "https://p.example", "--token", "tsr_x", "-o", "json"},
       "configure does not print JSON; leave -o out"},
      {{"whoami", "-o", "name"},
       "whoami does not print kind/name lines; use -o json or -o yaml, or leave -o out"},
      {{"version", "-o", "name"},
       "version does not print kind/name lines; use -o json or -o yaml, or leave -o out"},
      {{"api", "/projects", "-o", "table"},
       "api prints the answer as JSON or YAML; use -o json or -o yaml"},
      {{"delete", "app", "web", "-o", "csv"},
       R"(unsupported output "csv"; use table, json, yaml, or name)"},
  };
  for (const Case& c : cases) {
    // Drops the requests recorded so far, so that sent() below speaks for this command alone.
    platform.clear();
    auto r = run(c.args);
    // These are EXPECT checks, so one wrong message does not hide the cases after it; the joined
    // words tell which case failed.
    EXPECT_TRUE(FailedWith(r, c.error)) << Join(c.args, " ");
    EXPECT_TRUE(sent().empty()) << Join(c.args, " ");
  }
  // The configure case above has both a server and a token, so the refused format is what must
  // keep it from saving them. One check after the loop is enough, as no case removes the file.
  EXPECT_FALSE(std::filesystem::exists(configPath())) << "configure wrote nothing";
}

// The kind is printed in the singular whatever was typed: "applications" and "app" both give
// application/web. The two cases without -o show what the name format leaves out, such as the word
// "deleted" and the hint to follow the log.
TEST_F(OutputTest, NamePrintsAKindNameLineForEveryRecordACommandTouched) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"delete", "applications", "web", "-o", "name"}, "application/web\n"},
      {{"release", "approve", "web-v2", "-o", "name"}, "release/web-v2\n"},
      {{"build", "web", "-o", "name"}, "build/web-7\n"},
      {{"token", "revoke", "ci", "-o", "name"}, "token/ci\n"},
      {{"describe", "app", "web", "-o", "name"}, "application/web\n"},
      // The table form of the same.
      {{"delete", "applications", "web"}, "application/web deleted\n"},
      {{"build", "web"},
       "build/web-7 started for web on " + kShop +
           " (ref main)\nFollow it with: tessarune-cli logs web-7 -p shop --follow\n"},
  };
  for (const Case& c : cases) {
    auto r = run(c.args);
    // A command that failed has no output worth comparing, so the test ends here at the first one.
    ASSERT_TRUE(Succeeded(r)) << Join(c.args, " ");
    EXPECT_EQ(r.out, c.out) << Join(c.args, " ");
  }
  // A build started prints the platform's record in json and yaml.
  auto r = run({"build", "web", "-o", "yaml"});
  ASSERT_TRUE(Succeeded(r));
  // The keys stand as in the scripted answer, with nothing added from the command line, such as
  // the application or the ref.
  EXPECT_EQ(r.out, "id: b1\nname: web-7\nstatus:\n    phase: Pending\n");
}

}  // namespace
}  // namespace tr::testing
