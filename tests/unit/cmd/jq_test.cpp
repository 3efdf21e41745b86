// --jq: the JSON document of a command, filtered; and its refusals, which
// come before any request.
#include <gtest/gtest.h>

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
