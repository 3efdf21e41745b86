// The terminal: reading a secret typed at it (a prompt, and no echo while it
// is typed), and whether standard output or standard error is one.
#pragma once

#include <cstddef>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>

namespace tr {

// StdinIsTerminal: in is the process's standard input and that is a terminal.
bool StdinIsTerminal(const std::istream& in);

// What standard error is connected to: a terminal, and how many columns wide
// (0 when it cannot tell), or something else (a file, a pipe, a test's
// buffer).
struct TerminalInfo {
  bool isTerminal = false;
  int columns = 0;
};

// StderrTerminal: what err is; only the process's standard error can be a
// terminal.
TerminalInfo StderrTerminal(const std::ostream& err);
// StdoutTerminal: what out is; only the process's standard output (std::cout,
// or a stream over an FdBuf on descriptor 1) can be a terminal.
TerminalInfo StdoutTerminal(const std::ostream& out);

// ReadHiddenLine writes prompt on promptOut, reads one line from the terminal
// on standard input with echo off and returns it without its line break. The
// terminal's settings come back afterwards, also when a signal ends the
// program meanwhile; a stop (Ctrl-Z) gives the terminal back with them, and
// echo goes off again when the program continues. More than cap bytes fails with "standard input holds
// more than <cap> bytes".
std::string ReadHiddenLine(std::ostream& promptOut, std::string_view prompt, std::size_t cap);

}  // namespace tr
