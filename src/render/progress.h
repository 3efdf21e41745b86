// Progress on standard error. Where standard error is a terminal that takes
// escapes, a wait shows one live status line that it rewrites in place, with
// its phase word coloured; everywhere else (a file, a pipe, NO_COLOR set,
// TERM=dumb) it writes plain lines, each once.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "base/env.h"
#include "base/terminal.h"

namespace tr::render {

struct ProgressStyle {
  bool live = false;    // rewrite one line in place ("\r", erase line)
  bool colour = false;  // colour phase words
  int columns = 0;      // the terminal's width; 0 when unknown
};

// StyleFor: live and coloured on a terminal, unless NO_COLOR is set to any
// non-empty value or TERM is "dumb"; plain everywhere else.
ProgressStyle StyleFor(const TerminalInfo& err, const Env& env);

// Phase: the phase word, already made Visible, coloured when colour is on:
// Running yellow, Succeeded green, Failed red; every other word plain.
std::string Phase(std::string_view visiblePhase, bool colour);

// FitWidth cuts text (plain, without escapes) to at most width terminal
// columns, whole characters only; width 0 leaves it whole.
std::string FitWidth(std::string_view text, size_t width);

// LiveLine is the one rewritten line of a live wait. Each Show replaces what
// the line says; End replaces it a last time and closes it. A line that was
// never shown writes nothing. Every write is flushed at once.
class LiveLine {
 public:
  explicit LiveLine(std::ostream& out, ProgressStyle style) : out_(out), style_(style) {}
  // Show: plain is the text without colour (it decides the fit); styled the
  // same text as shown. Too wide for the terminal, plain is cut to fit
  // instead, so the line never wraps (a wrapped line could not be rewritten).
  void Show(std::string_view plain, std::string_view styled);
  // End erases the line and, when final is non-empty, writes final in its
  // place; newline closes it with a line break. After End the line is
  // closed: a second End writes nothing.
  void End(std::string_view final, bool newline);
  bool Shown() const { return shown_; }

 private:
  std::ostream& out_;
  ProgressStyle style_;
  bool shown_ = false;
};

}  // namespace tr::render
