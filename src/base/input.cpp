/*
 * Reads a stream in 64 KiB chunks, checking the cap after each.
 */
#include "base/input.h"

#include "base/error.h"

namespace tr {

std::string ReadCapped(std::istream& in, std::size_t cap) {
  std::string buf;
  char chunk[65536];
  while (in) {
    in.read(chunk, sizeof chunk);
    buf.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (buf.size() > cap) {
      throw Error("standard input holds more than " + std::to_string(cap) + " bytes");
    }
  }
  // A short final read sets failbit too, so only badbit means failure.
  if (in.bad()) throw Error("standard input: read failed");
  return buf;
}

}  // namespace tr
