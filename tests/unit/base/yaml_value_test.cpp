#include "base/yaml_value.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <cmath>
#include <string>

#include "base/error.h"

namespace tr::yaml {
namespace {

namespace json = boost::json;

// The value of key v in a one-line mapping, as the module types it.
json::value valueOf(const std::string& scalar) {
  return ToJSON(YAML::Load("v: " + scalar)).as_object().at("v");
}

TEST(YamlValueTest, ScalarsResolveAsTheCoreSchemaSays) {
  struct Case {
    const char* written;
    json::kind kind;
    const char* json;  // the value serialised
  };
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
    ASSERT_TRUE(v.is_double()) << inf;
    EXPECT_TRUE(std::isinf(v.get_double()) && v.get_double() > 0) << inf;
  }
  json::value neg = valueOf("-.inf");
  ASSERT_TRUE(neg.is_double());
  EXPECT_TRUE(std::isinf(neg.get_double()) && neg.get_double() < 0);
  for (const char* nan : {".nan", ".NaN", ".NAN"}) {
    json::value v = valueOf(nan);
    ASSERT_TRUE(v.is_double()) << nan;
    EXPECT_TRUE(std::isnan(v.get_double())) << nan;
  }
  EXPECT_TRUE(valueOf("-.nan").is_string());
}

TEST(YamlValueTest, CollectionsKeepTheirShapeAndKeysStayTexts) {
  json::value v = ToJSON(YAML::Load(
      "spec:\n"
      "  ports: [80, \"443\", on]\n"
      "  8080: web\n"
      "  nested: {a: ~, b: 1.5}\n"));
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
    EXPECT_EQ(std::string(e.what()), "line 2, column 3: a mapping key must be a scalar, not a list");
  }
}

TEST(YamlValueTest, IsTextTellsTextsFromTypedScalars) {
  YAML::Node n = YAML::Load("{a: web, b: 8080, c: '8080', d: [x], e: yes}");
  EXPECT_TRUE(IsText(n["a"]));
  EXPECT_FALSE(IsText(n["b"]));
  EXPECT_TRUE(IsText(n["c"]));
  EXPECT_FALSE(IsText(n["d"]));
  EXPECT_TRUE(IsText(n["e"]));
}

}  // namespace
}  // namespace tr::yaml
