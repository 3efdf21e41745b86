// The standard descriptors at start-up. A program started with descriptor
// 0, 1 or 2 closed would hand that number to the next file or socket it
// opens, and what it means for standard output would land there: a secret
// printed for the user could go to the platform's socket.
#pragma once

namespace tr {

// HoldStandardDescriptors opens /dev/null on each of descriptors 0, 1 and 2
// that is closed, so no later file or socket takes its number. Each is
// opened in the direction it is not used in (standard input write-only,
// standard output and error read-only): reading or writing it fails with
// EBADF as it did while closed, so a failed write still reads as "writing
// standard output: bad file descriptor". Call it first thing in main.
void HoldStandardDescriptors();

}  // namespace tr
