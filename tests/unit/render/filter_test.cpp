// The --jq filter: results, compile errors and run-time errors.
#include <gtest/gtest.h>

#include <sstream>

#include "base/error.h"
#include "render/filter.h"
#include "test_support.h"

namespace tr::render {
namespace {

using tr::testing::ErrorOf;

namespace json = boost::json;

std::string apply(const Filter& f, const json::value& v, KeyOrder order = KeyOrder::Sorted) {
  std::ostringstream out;
  f.Apply(out, v, order);
  return out.str();
}

TEST(Filter, PrintsTextsBareAndOtherValuesAsCompactJSON) {
  const json::value records = json::parse(
      R"([{"name":"web","status":{"phase":"Failed"},"spec":{"port":8080,"tags":["a","b"]}},)"
      R"({"name":"api","status":{"phase":"Running"},"spec":{"port":9090.5}}])");
  struct Case {
    const char* expression;
    std::string want;
  } cases[] = {
      {".[] | .name", "web\napi\n"},
      {R"(.[] | select(.status.phase=="Failed") | .name)", "web\n"},
      {".[0].spec", R"({"port":8080,"tags":["a","b"]})" "\n"},
      {".[].spec.port", "8080\n9090.5\n"},
      {".[0].missing, true, length", "null\ntrue\n2\n"},
      {"empty", ""},
      {R"("<a & b>")", "<a & b>\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(apply(*Filter::Compile(c.expression), records), c.want) << c.expression;
  }
}

TEST(Filter, TextsCannotDriveTheTerminalOrForgeLines) {
  const json::value v = json::parse(R"({"name":"evil\u001b]0;owned\u0007\nsecond"})");
  EXPECT_EQ(apply(*Filter::Compile(".name"), v), "evil\\x1b]0;owned\\x07\\nsecond\n");
}

TEST(Filter, KeepsTheKeyOrderOfTheDocument) {
  json::object o;
  o["zeta"] = 1;
  o["alpha"] = 2;
  const auto f = Filter::Compile(".");
  EXPECT_EQ(apply(*f, o, KeyOrder::Declared), R"({"zeta":1,"alpha":2})" "\n");
  EXPECT_EQ(apply(*f, o, KeyOrder::Sorted), R"({"alpha":2,"zeta":1})" "\n");
}

TEST(Filter, RunsAgainForEveryDocument) {
  const auto f = Filter::Compile(".name");
  EXPECT_EQ(apply(*f, json::parse(R"({"name":"one"})")), "one\n");
  EXPECT_EQ(apply(*f, json::parse(R"({"name":"two"})")), "two\n");
}

TEST(Filter, CompileErrorsAreOneLine) {
  struct Case {
    const char* expression;
    std::string want;
  } cases[] = {
      {".[] | &&",
       "--jq: syntax error, unexpected INVALID_CHARACTER (Unix shell quoting issues?) at "
       "<top-level>, line 1"},
      {".[] | nosuchfunction", "--jq: nosuchfunction/0 is not defined at <top-level>, line 1"},
      {"", "--jq needs an expression, for example --jq '.[].name'"},
      {"  \t", "--jq needs an expression, for example --jq '.[].name'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorOf([&] { Filter::Compile(c.expression); }), c.want) << c.expression;
  }
}

TEST(Filter, RunTimeErrorsFollowTheResultsBeforeThem) {
  struct Case {
    const char* expression;
    std::string output;
    std::string error;
  } cases[] = {
      {R"(.[0], .a)", "1\n", R"(--jq: Cannot index array with string "a")"},
      {R"(.[0], error("stop here"))", "1\n", "--jq: stop here"},
      {R"(.[0], ("gone\n" | halt_error))", "1\n", "--jq: gone"},
      {R"(.[0], halt, .[1])", "1\n", "(no error)"},
      {R"(.[0], input)", "1\n", "--jq: no more inputs: --jq reads the one document of the command"},
  };
  const json::value v = json::parse("[1,2]");
  for (const auto& c : cases) {
    const auto f = Filter::Compile(c.expression);
    std::ostringstream out;
    EXPECT_EQ(ErrorOf([&] { f->Apply(out, v, KeyOrder::Sorted); }), c.error) << c.expression;
    EXPECT_EQ(out.str(), c.output) << c.expression;
  }
}

}  // namespace
}  // namespace tr::render
