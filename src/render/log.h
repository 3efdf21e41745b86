// Build logs on their way to standard output: which part of a growing log is
// new (LogCursor), and how log text is shown on a terminal (LogForTerminal).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tr::render {

// LogCursor hands out the whole lines of a growing log that were not handed
// out before; the platform sends the whole text at every read.
//  - A last line still being written stays back until its line break
//    arrives, or until finish() when the log has ended.
//  - A text that does not begin with everything handed out so far (the log
//    was cut short, or cut and written again, even to a greater length) is
//    read as a log of its own: its complete lines are skipped and reading
//    goes on from the start of its unfinished last line.
// So no byte is handed out twice, and every piece handed out starts at the
// start of a line of the text it came from: never part of a line.
class LogCursor {
 public:
  // next: the complete lines of text past what was handed out ("" for none).
  std::string next(std::string text);
  // finish: what stayed back of the last text, closed by a line break.
  std::string finish();

 private:
  std::string text_;  // the last text read
  size_t done_ = 0;   // how much of it was handed out; always a line start
};

// LogForTerminal: log text as a terminal may show it. Colour and style
// sequences (ESC [ parameters m), line feeds (also as CR LF) and tabs pass
// as they are; every other control character, and with it every other
// escape sequence (a title, the clipboard, clearing the screen, moving the
// cursor), shows through Visible's escapes (\x1b]52;...), so a log can
// neither drive the terminal nor forge lines.
std::string LogForTerminal(std::string_view text);

}  // namespace tr::render
