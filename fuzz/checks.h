// What the fuzz targets share: a failed check prints what failed and the text
// it failed on, then aborts, so libFuzzer keeps the input as a crash.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tr::fuzz {

[[noreturn]] inline void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "check failed: %s\n--- text ---\n%.*s\n------------\n", what,
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline void check(bool ok, const char* what, std::string_view detail = {}) {
  if (!ok) fail(what, detail);
}

// validUTF8: s is well-formed UTF-8 (no overlong forms, surrogates or code
// points beyond U+10FFFF).
inline bool validUTF8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3
                                                               : b >= 0xF0 && b <= 0xF4 ? 4
                                                                                        : 0;
    if (n == 0 || i + n > s.size()) return false;
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    unsigned char lo = 0x80, hi = 0xBF;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
    if (n > 1 && (at(1) < lo || at(1) > hi)) return false;
    for (std::size_t k = 2; k < n; ++k)
      if (at(k) < 0x80 || at(k) > 0xBF) return false;
    i += n;
  }
  return true;
}

}  // namespace tr::fuzz
