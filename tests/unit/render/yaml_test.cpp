// The YAML writer: layout, and texts and numbers that must read back as
// themselves.
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <cmath>
#include <limits>
#include <random>
#include <regex>

#include "render/render.h"

namespace tr::render {
namespace {

namespace json = boost::json;

TEST(RenderYAML, BlockLayout) {
  struct Case {
    std::string_view json, yaml;
  } cases[] = {
      {R"("hello")", "hello\n"},
      {"42", "42\n"},
      {R"([1, "a"])", "- 1\n- a\n"},
      {R"([[1, 2], [3]])", "- - 1\n  - 2\n- - 3\n"},
      {R"([{"b": 1, "a": 2}, {"c": []}])", "- a: 2\n  b: 1\n- c: []\n"},
      {R"([[{"a": 1, "b": {"c": 2}}]])", "- - a: 1\n    b:\n        c: 2\n"},
      {R"({"a": {"b": {"c": [1, [2, 3]]}}})",
       "a:\n    b:\n        c:\n            - 1\n            - - 2\n              - 3\n"},
      {R"({"list": [{"x": [{"z": 1}]}]})", "list:\n    - x:\n          - z: 1\n"},
      {R"({"e": {}, "l": [], "nil": null, "t": true, "f": false})",
       "e: {}\nf: false\nl: []\nnil: null\nt: true\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(WriteYAML(json::parse(c.json), KeyOrder::Sorted), c.yaml) << c.json;
}

// The scalar under "k" of what the writer printed for {"k": v}, read back with
// an independent YAML reader.
YAML::Node readBack(const json::value& v, std::string* printed = nullptr) {
  std::string text = WriteYAML(json::object{{"k", v}}, KeyOrder::Sorted);
  if (printed) *printed = text;
  return YAML::Load(text)["k"];
}

// True when a plain scalar would be read as something other than a text.
bool resolvesAsNonText(const YAML::Node& n) {
  bool b;
  double d;
  long long i;
  return n.IsNull() || YAML::convert<bool>::decode(n, b) || YAML::convert<double>::decode(n, d) ||
         YAML::convert<long long>::decode(n, i);
}

// Texts that YAML readers take as something else, or cannot read plain at all.
constexpr std::string_view kQuoted[] = {
    // numbers of YAML 1.1 and 1.2
    "0", "12", "-3", "+4", "007", "0o17", "0x1F", "0X1f", "0b101", "1_000", "1.5", "-.5", ".5",
    "1.", "1e3", "1E-3", "1.0e+21", "6.02e23", ".inf", "-.Inf", "+.INF", ".nan", ".NaN", "1:20",
    "190:20:30", "1:20.5", "1.2.3",
    // booleans and null in any letter case
    "true", "False", "TRUE", "yes", "No", "y", "Y", "n", "on", "OFF", "oN", "null", "Null", "NULL",
    "~", "<<", "=",
    // dates
    "2024-01-01", "2024-1-1", "2024-01-01T10:00:00Z", "2024-01-01 10:00:00",
    // empty, blanks, indicators and comment or mapping look-alikes
    "", " ", " lead", "trail ", "-", "- item", "-x", "?", "? x", ":", ":x", ",", "[a]", "]", "{a}",
    "}", "#note", "&anchor", "*alias", "!tag", "|", ">", "'q'", "\"q\"", "%x", "@x", "`x`",
    "a: b", "key:", "a #b", "---", "...", "... more",
    // characters that need escapes
    "two\nlines", "\n", "tab\there", "\t", "cr\r", std::string_view("nul\0", 4), "bell\a", "esc\x1b",
    "del\x7f", "c1\u0085", "ls\u2028", "ps\u2029", "bom\uFEFF", "nc\uFFFE",
    "quote\" and \\ backslash\n",
};

// Texts that read back as themselves without quotes.
constexpr std::string_view kPlain[] = {
    "hello", "hello world", "a:b", "a#b", "https://platform.example.test/api/v1", "tessarune/v1",
    "web-1", "Équipe", "東京", "😀", "x-y", "a,b", "a[0]", "<a & b>", "it's", "say \"hi\"",
    "back\\slash", "yesno", "nullable", "true1", "0xZZ", "1a2b3c", "e3", "..x", ".", "inf", "nan",
    "2024-x", "1d", "12:30am", "10.0.0.1x", "a~", "50%", "mid-dash", "f9e8d7c6b5a4f3e2d1c0b9a8f7e6d5c4",
};

TEST(RenderYAML, TextsThatLookLikeOtherValuesAreQuotedAndReadBack) {
  for (auto s : kQuoted) {
    std::string printed;
    YAML::Node n = readBack(json::string(s), &printed);
    ASSERT_TRUE(n.IsScalar()) << printed;
    EXPECT_EQ(n.Tag(), "!") << "not quoted: " << printed;
    EXPECT_EQ(n.Scalar(), s) << printed;
  }
}

TEST(RenderYAML, OrdinaryTextsArePlainAndReadBack) {
  for (auto s : kPlain) {
    std::string printed;
    YAML::Node n = readBack(json::string(s), &printed);
    ASSERT_TRUE(n.IsScalar()) << printed;
    EXPECT_EQ(printed, "k: " + std::string(s) + "\n");
    EXPECT_EQ(n.Tag(), "?") << printed;
    EXPECT_EQ(n.Scalar(), s) << printed;
    EXPECT_FALSE(resolvesAsNonText(n)) << printed;
  }
}

TEST(RenderYAML, KeysFollowTheSameRule) {
  json::object o;
  for (auto s : kQuoted) o[s] = json::string(s);
  for (auto s : kPlain) o[s] = json::string(s);
  std::string printed = WriteYAML(o, KeyOrder::Sorted);
  YAML::Node doc = YAML::Load(printed);
  ASSERT_TRUE(doc.IsMap()) << printed;
  size_t seen = 0;
  for (const auto& kv : doc) {
    const std::string& key = kv.first.Scalar();
    EXPECT_EQ(kv.second.Scalar(), key);
    EXPECT_TRUE(o.contains(key)) << Quote(key);
    ++seen;
  }
  EXPECT_EQ(seen, o.size());
}

// Readers refuse an implicit key longer than 1024 characters; a long key is
// written in the explicit form, at the top, under a list item and above a
// block value, and every one reads back.
TEST(RenderYAML, LongKeysAreWrittenExplicitlyAndReadBack) {
  const std::string plain(1100, 'k');
  const std::string quoted = "- " + std::string(1020, 'q');
  json::object o{{plain, "v"}, {quoted, json::object{{"child", 1}}}, {"short", json::array{json::object{{plain, 2}}}}};
  std::string printed = WriteYAML(o, KeyOrder::Sorted);
  EXPECT_NE(printed.find("? " + plain + "\n: v\n"), std::string::npos) << printed;
  YAML::Node doc;
  ASSERT_NO_THROW(doc = YAML::Load(printed)) << printed;
  EXPECT_EQ(doc[plain].as<std::string>(), "v");
  EXPECT_EQ(doc[quoted]["child"].as<int>(), 1);
  EXPECT_EQ(doc["short"][0][plain].as<int>(), 2);
}

TEST(RenderYAML, InvalidUTF8BecomesReplacementCharacter) {
  YAML::Node n = readBack(json::string("a\xff" "b"));
  EXPECT_EQ(n.Scalar(), "a\uFFFD" "b");
}

// Random texts over an alphabet of the characters that matter to YAML readers
// must come back unchanged, and a plain one must not read as another type.
TEST(RenderYAML, RandomTextsReadBack) {
  static constexpr std::string_view kAlphabet[] = {
      "a", "y", "n", "e", "x", "0", "1", "7", ".", ":", "-", "+", "_", "#", " ", "\t", "\n", "'",
      "\"", "\\", "~", "[", "{", ",", "!", "&", "*", "|", ">", "%", "@", "?", "é", "東", "\u2028", "\x01"};
  std::mt19937 rng(20240101);
  std::uniform_int_distribution<size_t> length(0, 6), pick(0, std::size(kAlphabet) - 1);
  for (int round = 0; round < 3000; ++round) {
    std::string s;
    for (size_t n = length(rng); n > 0; --n) s += kAlphabet[pick(rng)];
    std::string printed;
    YAML::Node n;
    try {
      n = readBack(json::string(s), &printed);
    } catch (const YAML::Exception& e) {
      ADD_FAILURE() << Quote(s) << " printed as " << printed << ": " << e.what();
      continue;
    }
    EXPECT_EQ(n.Scalar(), s) << printed;
    if (n.Tag() == "?") {
      EXPECT_FALSE(resolvesAsNonText(n)) << printed;
    }
  }
}

TEST(RenderYAML, TextsAreQuotedForWhatTheyHoldWhereverItStands) {
  // Long texts are checked sixteen bytes at a time, and short ones (4 to 16
  // bytes) whole: a mark that needs quotes is found at every place, the
  // block edges included, and one that does not leaves the text plain.
  struct Case {
    std::string_view mark;
    bool quoted;
  } cases[] = {
      {": ", true}, {" #", true}, {"\t", true}, {"\x7f", true}, {"\xc2\x85", true},
      {":x", false}, {" x", false}, {"#", false}, {"é", false}, {"東京", false},
  };
  for (const auto& c : cases) {
    for (size_t at = 1; at < 40; ++at) {
      // Short tails keep the mark's last byte inside the text: a text ending
      // in a blank or a colon is quoted for that alone.
      for (size_t after : {size_t(1), size_t(2), size_t(7), 40 - at}) {
        const std::string s = std::string(at, 'a') + std::string(c.mark) + std::string(after, 'z');
        std::string printed;
        YAML::Node n = readBack(json::string(s), &printed);
        EXPECT_EQ(n.Scalar(), s) << printed;
        EXPECT_EQ(printed.rfind("k: \"", 0) == 0, c.quoted) << printed;
      }
    }
  }
  // A mark at the very end of a long text.
  const std::string tail = std::string(31, 'a') + ":";
  EXPECT_EQ(WriteYAML(json::string(tail), KeyOrder::Sorted), "\"" + tail + "\"\n");
  // Texts longer than the writer's buffer read back whole.
  std::string big;
  for (int i = 0; i < 3000; ++i) big += i % 7 == 0 ? "a: b\n" : "text ";
  EXPECT_EQ(readBack(json::object{{"k", big}})["k"].as<std::string>(), big);
}

TEST(RenderYAML, NumbersBooleansAndNullReadBackAsSuch) {
  struct Int {
    json::value v;
    std::string_view printed;
  } ints[] = {
      {0, "0"},
      {-7, "-7"},
      {std::numeric_limits<int64_t>::max(), "9223372036854775807"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
  };
  for (const auto& c : ints) {
    std::string printed;
    YAML::Node n = readBack(c.v, &printed);
    EXPECT_EQ(printed, "k: " + std::string(c.printed) + "\n");
    EXPECT_EQ(n.Tag(), "?");
    EXPECT_EQ(n.as<int64_t>(), c.v.get_int64());
  }
  EXPECT_EQ(readBack(std::numeric_limits<uint64_t>::max()).as<uint64_t>(),
            std::numeric_limits<uint64_t>::max());

  // Exponent forms carry a point and a signed exponent: the one form that the
  // YAML 1.1 float pattern and the YAML 1.2 one both accept.
  const std::regex yaml11(R"([-+]?([0-9][0-9_]*)?\.[0-9.]*([eE][-+][0-9]+)?)");
  const std::regex yaml12(R"([-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?)");
  struct Float {
    double d;
    std::string_view printed;
  } floats[] = {
      {2.5, "2.5"},         {-0.25, "-0.25"},     {0.1, "0.1"},
      {2.0, "2"},           {1e20, "100000000000000000000"},
      {1e21, "1.0e+21"},    {1.5e300, "1.5e+300"}, {0.000001, "0.000001"},
      {1e-7, "1.0e-7"},     {-2.5e-8, "-2.5e-8"},  {5e-324, "5.0e-324"},
  };
  for (const auto& c : floats) {
    std::string printed;
    YAML::Node n = readBack(c.d, &printed);
    EXPECT_EQ(printed, "k: " + std::string(c.printed) + "\n");
    EXPECT_EQ(n.Tag(), "?");
    EXPECT_EQ(n.as<double>(), c.d) << printed;
    if (c.printed.find('e') != std::string_view::npos) {
      std::string text(c.printed);
      EXPECT_TRUE(std::regex_match(text, yaml11)) << text;
      EXPECT_TRUE(std::regex_match(text, yaml12)) << text;
    }
  }
  EXPECT_TRUE(std::isnan(readBack(std::nan("")).as<double>()));
  EXPECT_EQ(readBack(std::numeric_limits<double>::infinity()).as<double>(),
            std::numeric_limits<double>::infinity());
  EXPECT_EQ(readBack(-std::numeric_limits<double>::infinity()).as<double>(),
            -std::numeric_limits<double>::infinity());

  EXPECT_TRUE(readBack(true).as<bool>());
  EXPECT_FALSE(readBack(false).as<bool>());
  EXPECT_TRUE(readBack(nullptr).IsNull());
}

}  // namespace
}  // namespace tr::render
