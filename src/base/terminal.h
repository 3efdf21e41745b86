// Reading a secret typed at a terminal: a prompt, and no echo while it is typed.
#pragma once

#include <cstddef>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>

namespace tr {

// StdinIsTerminal: in is the process's standard input and that is a terminal.
bool StdinIsTerminal(const std::istream& in);

// ReadHiddenLine writes prompt on promptOut, reads one line from the terminal
// on standard input with echo off and returns it without its line break. The
// terminal's settings come back afterwards, also when a signal ends the
// program meanwhile. More than cap bytes fails with "standard input holds
// more than <cap> bytes".
std::string ReadHiddenLine(std::ostream& promptOut, std::string_view prompt, std::size_t cap);

}  // namespace tr
