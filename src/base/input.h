// Reading standard input (or any stream) whole, with a cap: more than the
// cap is refused rather than cut, since a shortened token, key or manifest
// would be used as if it were whole.
#pragma once

#include <cstddef>
#include <istream>
#include <string>

namespace tr {

// ReadCapped reads in to its end. More than cap bytes fails with "standard
// input holds more than <cap> bytes"; a read error with "standard input:
// read failed".
std::string ReadCapped(std::istream& in, std::size_t cap);

}  // namespace tr
