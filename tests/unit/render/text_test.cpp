// The text form of single values.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "render/render.h"

namespace tr::render {
namespace {

namespace json = boost::json;

TEST(RenderText, EveryKindOfValue) {
  struct Case {
    json::value v;
    std::string_view want;
  } cases[] = {
      {nullptr, ""},
      {"", ""},
      {" as is ", " as is "},
      {true, "yes"},
      {false, "no"},
      {2, "2"},
      {-3, "-3"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<uint64_t>::max(), "18446744073709551615"},
      {2.0, "2"},
      {2.5, "2.5"},
      {0.000001, "0.000001"},
      {1e21, "1000000000000000000000"},
      {json::parse(R"(["a", 1, true])"), "a,1,yes"},
      {json::array{}, ""},
      {json::parse(R"([[1, 2], null, "x", 0.5])"), "1,2,,x,0.5"},
      {json::parse(R"({"b": 1, "a": "<x>", "c": {"z": [], "y": null}})"),
       R"({"a":"\u003cx\u003e","b":1,"c":{"y":null,"z":[]}})"},
      {json::object{}, "{}"},
      // An object holding a number that JSON cannot hold reads as nothing.
      {json::object{{"a", std::nan("")}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(c.v), c.want) << json::serialize(c.v);
}

TEST(RenderNumber, ShortestDecimalWithoutExponent) {
  struct Case {
    double d;
    std::string_view want;
  } cases[] = {
      {0, "0"},
      {3, "3"},
      {2.0, "2"},
      {2.5, "2.5"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {0.000001, "0.000001"},
      {1e-7, "0.0000001"},
      {1e21, "1000000000000000000000"},
      {123456789012345678901.0, "123456789012345680000"},  // shortest digits, then zeros
      {-1.5e-7, "-0.00000015"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(Number(c.d), c.want);
  // Round trip at the extremes, where the fixed form is longest.
  for (double d : {5e-324, 2.2250738585072014e-308, 1.7976931348623157e308}) {
    std::string text = Number(d);
    EXPECT_EQ(text.find('e'), std::string::npos) << text;
    double back = 0;
    std::from_chars(text.data(), text.data() + text.size(), back);
    EXPECT_EQ(back, d) << text;
  }
}

TEST(RenderField, FollowsDottedPaths) {
  json::value record = json::parse(R"({
    "name": "web", "status": {"phase": "Running", "ready": true, "deep": {"n": 3}},
    "list": [{"a": 1}], "text": "plain", "none": null, "a.b": "dotted"})");
  struct Case {
    std::string_view path, want;
  } cases[] = {
      {"name", "web"},
      {"status.phase", "Running"},
      {"status.ready", "yes"},
      {"status.deep.n", "3"},
      {"status.deep", R"({"n":3})"},
      {"missing", ""},
      {"status.missing", ""},
      {"missing.phase", ""},
      {"name.phase", ""},    // runs into a text
      {"list.0.a", ""},      // runs into a list
      {"none.phase", ""},    // runs into null
      {"status.ready.x", ""},
      {"none", ""},
      {"a.b", ""},  // a dot always separates keys
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Field(record, c.path), c.want) << c.path;
  EXPECT_EQ(Field(json::parse(R"({"status": "Running"})"), "status.phase"), "");
  EXPECT_EQ(Field(json::parse(R"(["status"])"), "status"), "");
  EXPECT_EQ(Field(nullptr, "status"), "");
}

TEST(RenderDash, BlankTextsOnly) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"", "-"}, {"   ", "-"}, {"\t\n", "-"}, {" a word ", " a word "}, {"x", "x"}, {"-", "-"},
  };
  for (const auto& c : cases) EXPECT_EQ(Dash(c.in), c.want) << Quote(c.in);
}

TEST(RenderSortedKeys, AscendingByteOrder) {
  struct Case {
    std::string_view json;
    std::vector<std::string> want;
  } cases[] = {
      {R"({"name": 1, "id": 2, "Name": 3})", {"Name", "id", "name"}},
      {R"({"é": 1, "z": 2, "_": 3, "Z": 4, "10": 5, "9": 6})", {"10", "9", "Z", "_", "z", "é"}},
      {"{}", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SortedKeys(json::parse(c.json).as_object()), c.want) << c.json;
}

TEST(RenderQuote, EscapesLikePercentQ) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"", R"("")"},
      {"csv", R"("csv")"},
      {" blanks ", R"(" blanks ")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\0\x01\x1b\x1f\x7f", 5), R"("\x00\x01\x1b\x1f\x7f")"},
      {"Équipe 東京 😀 e\u0301", "\"Équipe 東京 😀 e\u0301\""},
      {"bad\xff", R"("bad\xff")"},
      {"cut\xc3", R"("cut\xc3")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},          // overlong form of /
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // an encoded surrogate
      {"zero\u200bwidth", R"("zero\u200bwidth")"},
      {"nb\u00a0sp", R"("nb\u00a0sp")"},
      {"c1\u0085", R"("c1\u0085")"},
      {"\uFEFF", R"("\ufeff")"},
      {"\U000F0000", R"("\U000f0000")"},  // private use
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want);
}

}  // namespace
}  // namespace tr::render

namespace tr::render {
namespace {

TEST(Texts, KeepsEveryTextAsAdded) {
  // Empty texts, texts with NUL bytes and enough of them for the buffer to
  // move many times: each reads back as it was added.
  Texts texts;
  std::vector<std::string> want;
  for (size_t i = 0; i < 40000; ++i) {
    std::string t(i % 7 == 0 ? 0 : 1 + i % 61, static_cast<char>('a' + i % 26));
    if (i % 11 == 0) t += std::string("\0x", 2);
    ASSERT_TRUE(texts.add(t));
    want.push_back(t);
  }
  ASSERT_EQ(texts.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(texts[i], want[i]) << "text " << i;
}

}  // namespace
}  // namespace tr::render
