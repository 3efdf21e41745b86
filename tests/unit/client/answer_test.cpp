#include "client/answer.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using tr::testing::ErrorOf;

boost::json::object answer(std::string_view json) { return boost::json::parse(json).as_object(); }

TEST(AnswerReadersTest, AbsentAndNullLeaveTheTarget) {
  const auto o = answer(R"({"n":null})");
  std::string text = "kept";
  bool flag = true;
  double number = 1.5;
  std::int64_t whole = 7;
  for (const char* key : {"n", "missing"}) {
    tr::client::ReadText(o, key, "x", &text);
    tr::client::ReadBool(o, key, "x", &flag);
    tr::client::ReadNumber(o, key, "x", &number);
    tr::client::ReadInt(o, key, "x", &whole);
  }
  EXPECT_EQ(text, "kept");
  EXPECT_TRUE(flag);
  EXPECT_EQ(number, 1.5);
  EXPECT_EQ(whole, 7);
}

TEST(AnswerReadersTest, ReadsTypedValuesAndNamesTheWrongType) {
  const auto o = answer(
      R"({"s":"a","b":false,"d":2.5,"i":-3,"big":18446744073709551615,"f":4.0,"half":4.5,)"
      R"("huge":1e300})");
  std::string text;
  bool flag = true;
  double number = 0;
  std::int64_t whole = 0;
  tr::client::ReadText(o, "s", "x", &text);
  tr::client::ReadBool(o, "b", "x", &flag);
  tr::client::ReadNumber(o, "i", "x", &number);
  EXPECT_EQ(text, "a");
  EXPECT_FALSE(flag);
  EXPECT_EQ(number, -3);
  tr::client::ReadInt(o, "f", "x", &whole);
  EXPECT_EQ(whole, 4);

  struct Case {
    std::function<void()> read;
    std::string want;
  };
  const Case cases[] = {
      {[&] { tr::client::ReadText(o, "b", "settings answer", &text); },
       "unexpected settings answer: b is not a string"},
      {[&] { tr::client::ReadBool(o, "s", "settings answer", &flag); },
       "unexpected settings answer: s is not a boolean"},
      {[&] { tr::client::ReadNumber(o, "s", "token answer", &number); },
       "unexpected token answer: s is not a number"},
      {[&] { tr::client::ReadInt(o, "half", "x", &whole); }, "unexpected x: half is not a whole number"},
      {[&] { tr::client::ReadInt(o, "big", "x", &whole); }, "unexpected x: big is not a whole number"},
      {[&] { tr::client::ReadInt(o, "huge", "x", &whole); }, "unexpected x: huge is not a whole number"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.read), c.want);
  EXPECT_EQ(whole, 4);  // a refused value leaves the target
}

}  // namespace
