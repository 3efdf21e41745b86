// Whole-file reads and the errors of system calls, worded alike everywhere:
// "open PATH: no such file or directory".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tr {

// SystemReason: the system's text for an error number as a lower-case phrase.
std::string SystemReason(int err);

// SystemError: "<op> <path>: <reason>".
Error SystemError(std::string_view op, const std::string& path, int err);

// ReadWholeFile reads a file the user named to its end, the one reader of
// every such file. It never blocks on the open (a named pipe without a writer
// would hold the run forever) and reads regular files only: a directory fails
// as "read PATH: is a directory", /dev/null reads as empty, and anything else
// (a pipe, a socket, a device such as /dev/zero) is refused with "PATH: not a
// regular file". A file that holds more than cap bytes, or grows past it while
// read, is refused with "PATH: larger than CAP bytes", never cut. Other
// failures are SystemErrors of "open", "stat" or "read".
std::string ReadWholeFile(const std::string& path, std::size_t cap);

// WriteAll writes all of data to the open descriptor fd, through short writes
// and interrupted ones; a failure is the SystemError "write PATH: REASON".
void WriteAll(int fd, std::string_view data, const std::string& path);

}  // namespace tr
