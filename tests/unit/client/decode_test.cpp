// Decoding answer bodies: bad characters cost themselves only, numbers out of
// range and nesting beyond the limit are refused.
#include "client/decode.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>
#include <vector>

#include "render/render.h"

#include "test_support.h"

namespace tr::client {
namespace {

using tr::testing::ErrorOf;

const std::string kFFFD = "\xEF\xBF\xBD";

TEST(DecodeJSON, InvalidCharactersBecomeReplacementCharacters) {
  struct Case {
    std::string body, want;
  } cases[] = {
      {"\"caf\xe9\"", "caf" + kFFFD},
      // One replacement per byte that starts no valid sequence.
      {"\"\xe2\x82 x\"", kFFFD + kFFFD + " x"},
      {"\"\xed\xa0\x80\"", kFFFD + kFFFD + kFFFD},  // an encoded surrogate
      {"\"\xf4\x90\x80\x80\"", kFFFD + kFFFD + kFFFD + kFFFD},  // beyond U+10FFFF
      {"\"\xc0\xaf\"", kFFFD + kFFFD},                          // overlong
      // Escapes of surrogates without their partner; a pair stays one character.
      {R"("a\ud800b")", "a" + kFFFD + "b"},
      {R"("\udc00\ud83d")", kFFFD + kFFFD},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      // A backslash before a quote or u is not mistaken for an escape start.
      {R"("\\ud800 \")" "\xff\"", "\\ud800 \"" + kFFFD},
      {"\"ok \xc3\xa9\"", "ok \xc3\xa9"},
  };
  for (const auto& c : cases) {
    boost::json::value v;
    ASSERT_NO_THROW(v = DecodeJSON(c.body)) << c.body;
    EXPECT_EQ(std::string(v.as_string()), c.want) << c.body;
  }
  // In a listing, one bad record name costs one character, and keys are
  // repaired too.
  auto list = DecodeJSON("[{\"name\":\"good\"},{\"name\":\"b\xff" "d\",\"k\xfe\":1}]").as_array();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].at("name"), "good");
  EXPECT_EQ(std::string(list[1].at("name").as_string()), "b" + kFFFD + "d");
  EXPECT_EQ(list[1].at("k" + kFFFD), 1);
}

TEST(DecodeJSON, RefusesNumbersBeyondTheRangeOfAFloat) {
  const std::string want = "the answer holds a number beyond the range of a 64-bit float";
  for (const char* body : {"1e99999", R"([{"n":-1e400}])", R"({"a":{"b":[1,2,1.8e308]}})"}) {
    EXPECT_EQ(ErrorOf([&] { DecodeJSON(body); }), want) << body;
  }
  // The largest float and numbers too small to hold read as usual.
  EXPECT_EQ(DecodeJSON("1.7976931348623157e308").as_double(), 1.7976931348623157e308);
  EXPECT_EQ(DecodeJSON("1e-99999").as_double(), 0.0);
  EXPECT_EQ(DecodeJSON("18446744073709551615").as_uint64(), 18446744073709551615u);
}

// Every number reads as the double nearest to its text, so a value printed
// in its shortest form reads back as itself.
TEST(DecodeJSON, NumbersReadAsTheNearestDouble) {
  struct Case {
    const char* body;
    double want;
  } cases[] = {
      {"123456789012345680000", 1.2345678901234568e20},
      {"1.2345678901234568e+20", 1.2345678901234568e20},
      {"0.30000000000000004", 0.30000000000000004},
      {"5e-324", 5e-324},
      {"-1.7976931348623157e308", -1.7976931348623157e308},
  };
  for (const auto& c : cases) {
    boost::json::value v;
    ASSERT_NO_THROW(v = DecodeJSON(c.body)) << c.body;
    ASSERT_TRUE(v.is_double()) << c.body;
    EXPECT_EQ(v.as_double(), c.want) << c.body;
  }
}

TEST(DecodeJSON, RefusesNestingBeyondTheLimit) {
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_NO_THROW(DecodeJSON(nested(kMaxJSONDepth)));
  EXPECT_EQ(ErrorOf([&] { DecodeJSON(nested(kMaxJSONDepth + 1)); }),
            "the answer nests arrays and objects deeper than 128 levels");
  EXPECT_EQ(ErrorOf([&] { DecodeJSON(nested(900)); }),
            "the answer nests arrays and objects deeper than 128 levels");
}

TEST(DecodeJSON, OtherMalformedTextSaysWhereAndWhy) {
  struct Case {
    std::string body, want;
  } cases[] = {
      {"{not json", "line 1, column 2: syntax error"},
      // Columns count characters: a bad byte is one, like the U+FFFD it becomes.
      {"[{\"name\":\"a\xff\"}", "line 1, column 15: incomplete JSON"},
      {"\xff", "line 1, column 1: syntax error"},
      {"[\"\xc3\xa9\xc3\xa9\", x]", "line 1, column 8: syntax error"},
      // A raw control character in a text stays an error, as in every decoder.
      {"\"a\x01\"", "line 1, column 3: syntax error"},
      // A bad word is located where it starts.
      {"{\n  \"a\": 1,\n  \"b\": tru\n}", "line 3, column 8: syntax error"},
      {"[1] [2]", "line 1, column 5: syntax error"},
      {"", "line 1, column 1: incomplete JSON"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf([&] { DecodeJSON(c.body); }), c.want) << c.body;
}

// Answers of the common kind: lists of records and nulls, with duplicate
// keys, escapes, numbers of every kind and long texts.
std::vector<std::string> listAnswers() {
  return {
      "[]",
      " [ ] \n",
      R"([{"name":"caf\u00e9 \ud83d\ude00","spec":{"type":"svc","repositoryID":"r1","exposed":true,)"
      R"("replicas":2},"status":{"phase":"Running","conditions":[{"a":[1,{"b":null}]}]}},{}])",
      // Duplicate keys: the last stands.
      R"([{"name":"a","spec":{"type":"x"},"name":"b","spec":{"port":1},"spec":{"type":"y"}}])",
      R"([null,{"spec":[{"type":"t"}],"status":"up"},{"spec":{"type":{"deep":[true,false]}}}])",
      // Numbers of every kind.
      R"([{"name":123456789012345680000,"spec":{"type":-0.1e-3,"exposed":18446744073709551615},)"
      R"("other":[1.5e300,-9223372036854775808]}])",
      "[{\"name\":\"" + std::string(300, 'n') + "\",\"" + std::string(300, 'k') + "\":1}]",
      // A value of another kind, or none, where the record before had one.
      R"([{"name":"first","createdAt":"x"},{"name":5,"spec":{"exposed":false}},)"
      R"({"name":"c","status":{"phase":"P"}},{"spec":{"exposed":true}}])",
      // Duplicate keys deeper down, in and out of order, and keys escaped.
      R"([{"z":{"b":1,"a":2,"b":[3],"a\u0000":4},"a":[{"k":1,"k":{"x":"\"<&>\u2028"}}],"z":{"c":0,"b":5,"c":6}}])",
      // Many members, out of order, one twice.
      [] {
        std::string record = R"({"name":"many")";
        for (int k = 40; k-- > 0;) record += ",\"k" + std::to_string(k) + "\":" + std::to_string(k);
        return "[" + record + R"(,"k7":"again"}])";
      }(),
  };
}

TEST(StreamDecoder, AnySplitDecodesAsTheWholeText) {
  // Every way of cutting each text in two or three pieces (every eleventh
  // for long ones) gives exactly what DecodeJSON gives for the whole: the
  // value or the error.
  std::vector<std::string> texts = {
      R"([{"name":"caf\u00e9","n":[1,2.5,-3e2,true,null]},{}])",
      "[\"a\xff\",\"\xe2\x82\"]",
      R"(["\ud800x","\ud83d\ude00"])",
      "[1,2,",
      R"({"a":1e400})",
      std::string(kMaxJSONDepth + 1, '[') + std::string(kMaxJSONDepth + 1, ']'),
      " {\"a\" : [ ] } \n",
      "[1] x",
  };
  for (std::string& answer : listAnswers()) texts.push_back(std::move(answer));
  auto outcome = [](const std::function<boost::json::value()>& f) {
    try {
      return boost::json::serialize(f());
    } catch (const tr::Error& e) {
      return "error: " + e.message();
    }
  };
  for (const std::string& text : texts) {
    const std::string want = outcome([&] { return DecodeJSON(text); });
    const size_t step = text.size() > 200 ? 11 : 1;
    for (size_t i = 0; i <= text.size(); i += step) {
      for (size_t j = i; j <= text.size(); j += 5 * step) {
        StreamDecoder d(text.size());
        d.feed(std::string_view(text).substr(0, i));
        d.feed(std::string_view(text).substr(i, j - i));
        d.feed(std::string_view(text).substr(j));
        EXPECT_EQ(outcome([&] { return d.finish(text); }), want) << text << " cut at " << i << ", " << j;
      }
    }
  }
}

}  // namespace
}  // namespace tr::client
