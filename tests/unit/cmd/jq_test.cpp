// --jq: the JSON document of a command, filtered; and its refusals, which
// come before any request.
#include <gtest/gtest.h>

#include "base/strings.h"
#include "command_test.h"

namespace tr::testing {
namespace {

class JqTest : public ProjectTest {};

TEST_F(JqTest, FiltersTheDocumentOfEveryPrintingRoad) {
  platform.json(shopPath("applications"),
                R"([{"id":"a1","name":"web","status":{"phase":"Failed"}},)"
                R"({"id":"a2","name":"api","status":{"phase":"Running"}}])");
  platform.json(api("/administration"), R"({"users":3,"tenants":1})");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      // The listing, with and without an explicit -o json.
      {{"get", "applications", "--jq", R"(.[] | select(.status.phase=="Failed") | .name)"}, "web\n"},
      {{"get", "projects", "-o", "json", "--jq", ".[].name"}, "shop\nÉquipe\n"},
      // One named record, describe, and a command printing through printResult.
      {{"get", "app/api", "--jq", ".status"}, R"({"phase":"Running"})" "\n"},
      {{"describe", "application", "web", "--jq", ".id"}, "a1\n"},
      {{"stats", "--jq", ".users"}, "3\n"},
      // Texts come out raw: tab-separated values split at their tabs.
      {{"get", "applications", "--jq", ".[] | [.id, .name] | @tsv"}, "a1\tweb\na2\tapi\n"},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    ASSERT_TRUE(Succeeded(r)) << c.args.back();
    EXPECT_EQ(r.out, c.out) << c.args.back();
  }
}

TEST_F(JqTest, RefusesBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"get", "projects", "--jq", ".[] | &&"},
       "--jq: syntax error, unexpected INVALID_CHARACTER (Unix shell quoting issues?) at "
       "<top-level>, line 1"},
      {{"get", "projects", "--jq", ""}, "--jq needs an expression, for example --jq '.[].name'"},
      {{"get", "projects", "-o", "yaml", "--jq", ".[].name"},
       "--jq filters JSON output; use -o json or leave -o out"},
      {{"stats", "-o", "table", "--jq", ".users"},
       "--jq filters JSON output; use -o json or leave -o out"},
      {{"stats", "-o", "xml", "--jq", ".users"},
       R"(unsupported output "xml"; use table, json, yaml, or name)"},
  };
  for (const auto& c : cases) {
    platform.clear();
    auto r = run(c.args);
    EXPECT_TRUE(FailedWith(r, c.message)) << c.args.back();
    EXPECT_TRUE(sent().empty()) << c.args.back();
  }
}

TEST_F(JqTest, ARunTimeErrorFailsTheCommand) {
  auto r = run({"get", "projects", "--jq", ".name"});
  EXPECT_TRUE(FailedWith(r, R"(--jq: Cannot index array with string "name")"));
}

}  // namespace
}  // namespace tr::testing

namespace tr::testing {
namespace {

// A command whose output is fixed text refuses --jq before it reads a
// setting or sends a request.
TEST_F(JqTest, CommandsThatPrintNoJSONRefuseIt) {
  struct Case {
    std::vector<std::string> args;
    std::string command;
  } cases[] = {
      {{"delete", "applications", "web"}, "delete"},
      {{"rm", "app/web", "app/api"}, "delete"},
      {{"logs", "web-7", "-f"}, "logs"},
      {{"create", "member", "--user", "dev@shop.test"}, "create member"},
      {{"config", "use-context", "prod"}, "config use-context"},
      {{"config", "current-context"}, "config current-context"},
      {{"configure", "--server", "https://p.example"}, "configure"},
      {{"release", "approve", "--latest"}, "release approve"},
      {{"token", "revoke", "ci"}, "token revoke"},
      {{"version", "--short"}, "version --short"},
  };
  for (const auto& c : cases) {
    platform.clear();
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--jq", "."});
    auto r = run(args);
    EXPECT_TRUE(FailedWith(r, "--jq filters JSON output; " + c.command + " prints none"))
        << Join(c.args, " ");
    EXPECT_TRUE(sent().empty()) << Join(c.args, " ");
  }
  // build prints the build it started, or with --wait the finished build,
  // and the filter runs over it; version prints its data.
  platform.json(shopPath("applications"), R"([{"id":"a1","name":"web"}])");
  platform.on("POST", shopPath("applications/a1/build"), 201,
              R"({"id":"b1","name":"web-7","status":{"phase":"Pending"}})");
  platform.json(shopPath("builds/b1"), R"({"id":"b1","name":"web-7","status":{"phase":"Succeeded"}})");
  auto r = run({"build", "web", "--wait", "--jq", ".status.phase"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out, "Succeeded\n");
  r = run({"build", "web", "--jq", ".status.phase"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out, "Pending\n");
  r = run({"version", "--jq", ".version"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out, std::string(cmd::Version()) + "\n");
}

}  // namespace
}  // namespace tr::testing
