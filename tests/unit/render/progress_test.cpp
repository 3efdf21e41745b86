// Progress on standard error: when the live line is used, and how a line is
// cut to the terminal's width.
#include <gtest/gtest.h>

#include <string>

#include "render/progress.h"

namespace tr::render {
namespace {

TEST(ProgressTest, LiveOnlyOnATerminalThatTakesEscapes) {
  const struct {
    bool terminal;
    Env env;
    bool live;
  } cases[] = {
      {true, {}, true},
      {true, {{"TERM", "xterm-256color"}, {"NO_COLOR", ""}}, true},  // empty NO_COLOR is unset
      {true, {{"NO_COLOR", "1"}}, false},
      {true, {{"TERM", "dumb"}}, false},
      {false, {}, false},
  };
  for (const auto& c : cases) {
    const ProgressStyle s = StyleFor(TerminalInfo{c.terminal, 80}, c.env);
    EXPECT_EQ(s.live, c.live) << "terminal " << c.terminal << ", " << c.env.size() << " variables";
    EXPECT_EQ(s.colour, c.live);
  }
}

TEST(ProgressTest, FitWidthCutsWholeCharactersByColumns) {
  const struct {
    std::string text;
    size_t width;
    std::string want;
  } cases[] = {
      {"build/web-7 Running", 0, "build/web-7 Running"},
      {"build/web-7 Running", 19, "build/web-7 Running"},
      {"build/web-7 Running", 7, "build/w"},
      {"日本語のビルド", 5, "日本"},            // wide characters take two columns
      {"e\xcc\x81te\xcc\x81", 2, "e\xcc\x81t"},  // a combining accent takes none
      {"ab\xff" "cd", 3, "ab\xff"},             // a stray byte counts as one
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FitWidth(c.text, c.width), c.want) << c.text << " in " << c.width;
  }
}

}  // namespace
}  // namespace tr::render
