/*
 * Checks how ToJSON turns a parsed YAML document into a Boost.JSON value, and how IsText
 * classifies single nodes. The scalar tests pass one written form at a time through valueOf and
 * compare the kind as well as the value, because 8080 and "8080" must stay apart. The later tests
 * load whole documents to check shape, key handling, error positions and the limits on depth and
 * size. Those limits matter because a short text with aliases can stand for a huge or endless
 * tree.
 */
#include "base/yaml_value.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/error.h"
#include "test_support.h"

namespace tr::yaml {
namespace {

namespace json = boost::json;

// The value of key v in a one-line mapping, as the module types it.
json::value valueOf(const std::string& scalar) {
  // The text is pasted in after the colon, so quotes and tags in it are read as YAML, and an empty
  // text leaves the key without a value, which reads as null.
  return ToJSON(YAML::Load("v: " + scalar)).as_object().at("v");
}

TEST(YamlValueTest, ScalarsResolveAsTheCoreSchemaSays) {
  struct Case {
    const char* written;
    json::kind kind;
    const char* json;  // the value serialised
  };
  // Integers take int64 when they fit, then uint64, then double: 18446744073709551615 is the
  // largest uint64, and one more becomes a double. A leading zero does not mean octal, so 007 is
  // 7, while 0o17 is 8 + 7 = 15. What almost looks like a number stays a text: 9 is no octal digit
  // in 0o19, and -0x10 has a sign before its prefix.
  const Case cases[] = {
      // nulls
      {"", json::kind::null, "null"},
      {"~", json::kind::null, "null"},
      {"null", json::kind::null, "null"},
      {"NULL", json::kind::null, "null"},
      {"nUll", json::kind::string, R"("nUll")"},
      // booleans: only the three spellings of true and false
      {"true", json::kind::bool_, "true"},
      {"False", json::kind::bool_, "false"},
      {"TRUE", json::kind::bool_, "true"},
      {"yes", json::kind::string, R"("yes")"},
      {"off", json::kind::string, R"("off")"},
      {"tRue", json::kind::string, R"("tRue")"},
      // integers
      {"8080", json::kind::int64, "8080"},
      {"-7", json::kind::int64, "-7"},
      {"+12", json::kind::int64, "12"},
      {"007", json::kind::int64, "7"},
      {"0o17", json::kind::int64, "15"},
      {"0x1F", json::kind::int64, "31"},
      {"0o19", json::kind::string, R"("0o19")"},
      {"0xg", json::kind::string, R"("0xg")"},
      {"-0x10", json::kind::string, R"("-0x10")"},
      {"9223372036854775807", json::kind::int64, "9223372036854775807"},
      {"-9223372036854775808", json::kind::int64, "-9223372036854775808"},
      {"18446744073709551615", json::kind::uint64, "18446744073709551615"},
      {"18446744073709551616", json::kind::double_, "1.8446744073709552E19"},
      // floats
      {"1.5", json::kind::double_, "1.5E0"},
      {"-2e3", json::kind::double_, "-2E3"},
      {".5", json::kind::double_, "5E-1"},
      {"1.", json::kind::double_, "1E0"},
      {"1e", json::kind::string, R"("1e")"},
      {".", json::kind::string, R"(".")"},
      {"1_000", json::kind::string, R"("1_000")"},
      // texts
      {"web", json::kind::string, R"("web")"},
      {"250m", json::kind::string, R"("250m")"},
      {"v1.2", json::kind::string, R"("v1.2")"},
      // quoted and tagged scalars are always texts
      {R"("8080")", json::kind::string, R"("8080")"},
      {"'true'", json::kind::string, R"("true")"},
      {R"("")", json::kind::string, R"("")"},
      {"'null'", json::kind::string, R"("null")"},
      {"!!str 12", json::kind::string, R"("12")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    json::value v = valueOf(c.written);
    EXPECT_EQ(v.kind(), c.kind);
    EXPECT_EQ(json::serialize(v), c.json);
  }
}

TEST(YamlValueTest, InfinityAndNotANumber) {
  for (const char* inf : {".inf", ".Inf", "+.INF"}) {
    json::value v = valueOf(inf);
    // The kind must be asserted first, since get_double does not check it.
    ASSERT_TRUE(v.is_double()) << inf;
    EXPECT_TRUE(std::isinf(v.get_double()) && v.get_double() > 0) << inf;
  }
  json::value neg = valueOf("-.inf");
  ASSERT_TRUE(neg.is_double());
  EXPECT_TRUE(std::isinf(neg.get_double()) && neg.get_double() < 0);
  for (const char* nan : {".nan", ".NaN", ".NAN"}) {
    json::value v = valueOf(nan);
    ASSERT_TRUE(v.is_double()) << nan;
    // NaN is unequal even to itself, so a comparison with an expected value could not work.
    EXPECT_TRUE(std::isnan(v.get_double())) << nan;
  }
  // A sign is accepted before .inf but not before .nan, so this stays a text.
  EXPECT_TRUE(valueOf("-.nan").is_string());
}

// Numbers beyond 64-bit integers, or beyond the range of a double, read as
// the double nearest to what is written, rounded once; in particular the
// digits the writers print for a large double read back as that double.
TEST(YamlValueTest, NumbersBeyondTheirRangeReadAsTheNearestDouble) {
  struct Case {
    const char* written;
    double want;
  };
  // The hexadecimal and octal rows have more digits than the 53 bits a double can hold, so they
  // show whether rounding is right. Too large a number becomes infinity with its sign, and 1e-400
  // becomes 0. The smallest positive double is about 4.94e-324, so 4e-324 rounds up to it, and
  // 5e-324 is another way to write it.
  const Case cases[] = {
      {"99999999999999999999", 1e20},
      {"-99999999999999999999", -1e20},
      {"123456789012345680000", 1.2345678901234568e20},
      {"0x493030942b9dba03eeb9caf3cc60", 0x493030942b9dba03eeb9caf3cc60p0},
      {"0o413072437654433025605636", 0x858ea3fac8d8570b9ep0},
      {"1e400", std::numeric_limits<double>::infinity()},
      {"-1.5e999", -std::numeric_limits<double>::infinity()},
      {"1e-400", 0.0},
      {"4e-324", 5e-324},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    json::value v;
    // A number out of range must give a value, not an exception.
    ASSERT_NO_THROW(v = valueOf(c.written));
    ASSERT_TRUE(v.is_double());
    EXPECT_EQ(v.get_double(), c.want);
  }
}

TEST(YamlValueTest, CollectionsKeepTheirShapeAndKeysStayTexts) {
  json::value v = ToJSON(YAML::Load(
      "spec:\n"
      "  ports: [80, \"443\", on]\n"
      "  8080: web\n"
      "  nested: {a: ~, b: 1.5}\n"));
  // The key 8080 would be an integer as a value, but JSON object keys are strings, so it keeps its
  // written text. The bare word on is a text too.
  EXPECT_EQ(json::serialize(v),
            R"({"spec":{"ports":[80,"443","on"],"8080":"web","nested":{"a":null,"b":1.5E0}}})");
  // JSON goes through the same reader: strings stay strings, numbers typed.
  EXPECT_EQ(json::serialize(ToJSON(YAML::Load(R"({"port": 8080, "tag": "8080", "x": null})"))),
            R"({"port":8080,"tag":"8080","x":null})");
}

TEST(YamlValueTest, AMappingKeyThatIsACollectionFailsWithItsPosition) {
  try {
    ToJSON(YAML::Load("a: 1\n? [x, y]\n: 2\n"));
    FAIL() << "expected an error";
  } catch (const Error& e) {
    // Positions count from 1: the list starts after "? " on the second line, so at column 3.
    EXPECT_EQ(std::string(e.what()), "line 2, column 3: a mapping key must be a scalar, not a list");
  }
}

// Aliases make a document a graph: one that holds itself, or repeats a node
// exponentially often, ends at the limits with an error, not a crash.
TEST(YamlValueTest, NestingAndAliasExpansionAreBounded) {
  // Gives depth lists inside one another, so nested(2) is [[]]. Exactly kMaxDepth levels are
  // allowed; in the table below, the bracket one level too deep is the 129th character, hence
  // column 129.
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_NO_THROW(ToJSON(YAML::Load(nested(kMaxDepth))));
  std::string laughs = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  // Each list holds the one before it ten times: a0 stands for 10 texts, a1 for 100, and a6 for
  // 10,000,000, far above the limit, though the document itself is only seven lines long.
  for (int i = 1; i < 7; ++i) {
    std::string prev = "*a" + std::to_string(i - 1);
    laughs += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [" + prev;
    for (int k = 1; k < 10; ++k) laughs += ", " + prev;
    laughs += "]\n";
  }
  struct Case {
    std::string document, error;
  };
  const Case cases[] = {
      {nested(kMaxDepth + 1), "line 1, column 129: mappings and lists nest deeper than 128 levels"},
      {"spec: &s\n  self: *s\n", "mappings and lists nest deeper than 128 levels"},
      {"- &l [a, *l]\n", "mappings and lists nest deeper than 128 levels"},
      {laughs, "the document holds more than 1048576 values"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document.substr(0, 40));
    std::string err = tr::testing::ErrorOf([&] { ToJSON(YAML::Load(c.document)); });
    // Only the end is compared, so a message may start with a position that the row does not
    // state.
    EXPECT_THAT(err, ::testing::EndsWith(c.error));
  }
}

TEST(YamlValueTest, IsTextTellsTextsFromTypedScalars) {
  // The quotes make c a text although its characters are those of b, and yes is a text because it
  // is not a boolean here. A list is not a text, whatever it holds.
  YAML::Node n = YAML::Load("{a: web, b: 8080, c: '8080', d: [x], e: yes}");
  EXPECT_TRUE(IsText(n["a"]));
  EXPECT_FALSE(IsText(n["b"]));
  EXPECT_TRUE(IsText(n["c"]));
  EXPECT_FALSE(IsText(n["d"]));
  EXPECT_TRUE(IsText(n["e"]));
}

}  // namespace
}  // namespace tr::yaml
