// Whole-file reads and the errors of system calls, worded alike everywhere:
// "open PATH: no such file or directory".
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tr {

// SystemReason: the system's text for an error number as a lower-case phrase.
std::string SystemReason(int err);

// SystemError: "<op> <path>: <reason>".
Error SystemError(std::string_view op, const std::string& path, int err);

// ReadWholeFile reads the file at path to its end; failures are SystemErrors
// of "open" or "read". A file that holds more than cap bytes is refused with
// "PATH: larger than CAP bytes" (a device that never ends cannot hold the
// run).
std::string ReadWholeFile(const std::string& path,
                          std::size_t cap = std::numeric_limits<std::size_t>::max());

}  // namespace tr
