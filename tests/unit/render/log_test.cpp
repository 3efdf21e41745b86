// Build logs: which part of a log read again is new, and what of its text
// reaches a terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/log.h"

namespace tr::render {
namespace {

TEST(LogCursorTest, HandsOutEachWholeLineOnceAndNeverPartOfALine) {
  const struct {
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::string> handed;  // what each read hands out
    std::string rest;                 // what finish hands out after them
  } cases[] = {
      {"growing", {"a\nb", "a\nbc\n", "a\nbc\nd\n"}, {"a\n", "bc\n", "d\n"}, ""},
      {"the same text again", {"a\n", "a\n"}, {"a\n", ""}, ""},
      {"an unfinished line waits for finish", {"a\nhalf", "a\nhalf"}, {"a\n", ""}, "half\n"},
      {"no line break at all", {"", "abc"}, {"", ""}, "abc\n"},
      {"shorter: goes on from its last line start", {"a\nb\n", "x\ny", "x\nyz\n"},
       {"a\nb\n", "", "yz\n"}, ""},
      {"cut to nothing", {"a\n", "", "new\n"}, {"a\n", "", "new\n"}, ""},
      // Written again to a greater length: the old offset would land inside
      // "build web-1" and hand out "-1".
      {"rewritten longer", {"aaaaaaaa\n", "build web-1\n", "build web-1\nok\n"},
       {"aaaaaaaa\n", "", "ok\n"}, ""},
      {"rewritten to the same length", {"one\n", "two\n", "two\n3\n"}, {"one\n", "", "3\n"}, ""},
      {"rewritten in its unfinished line only", {"a\nxx", "a\nyyyy\n"}, {"a\n", "yyyy\n"}, ""},
      {"rewritten with an unfinished line", {"aaaa\n", "bbbb\ncc", "bbbb\ncc\n"},
       {"aaaa\n", "", "cc\n"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCursor cursor;
    std::vector<std::string> handed;
    for (const auto& text : c.reads) handed.push_back(cursor.next(text));
    EXPECT_EQ(handed, c.handed);
    EXPECT_EQ(cursor.finish(), c.rest);
    EXPECT_EQ(cursor.finish(), "") << "finish hands out once";
  }
}

TEST(LogForTerminalTest, PassesColoursLineBreaksAndTabsOnly) {
  const struct {
    std::string text, shown;
  } cases[] = {
      {"plain text\n", "plain text\n"},
      {"\x1b[1;32mok\x1b[0m\tdone\r\n", "\x1b[1;32mok\x1b[0m\tdone\r\n"},
      {"\x1b[38:2:255:0:0mred\x1b[m", "\x1b[38:2:255:0:0mred\x1b[m"},
      {"\x1b]52;c;cm0gLXJmIH4K\x07", "\\x1b]52;c;cm0gLXJmIH4K\\x07"},  // the clipboard
      {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},                      // the title
      {"\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},                            // clear, cursor home
      {"\x1b[?25l\x1b[1;31", "\\x1b[?25l\\x1b[1;31"},                  // not colours
      {"50%\r100%\n", "50%\\r100%\n"},                                  // a lone CR forges
      {"\x1b", "\\x1b"},
      {"\xc2\x9b" "2J caf\xc3\xa9 \xff", "\\u009b2J caf\xc3\xa9 \\xff"},  // C1, UTF-8, a bad byte
      {std::string("\x08\x7f\x00", 3), "\\x08\\x7f\\x00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LogForTerminal(c.text), c.shown) << c.text;
  }
}

}  // namespace
}  // namespace tr::render
