// The texts of the observability settings: retention windows read from what
// users type and shown back as durations, and storage shown in binary units.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tr::cmd {

// windowText shows a retention window given in seconds: "-" for zero, a
// negative count, NaN or infinity; otherwise the seconds cut to whole
// nanoseconds in the duration text form (86400 -> 24h0m0s, 90 -> 1m30s,
// 0.5 -> 500ms). A window too long for a signed 64-bit count of nanoseconds
// (about 292 years) shows as its whole hours ("2562048h").
std::string windowText(double seconds);

// parseWindow reads a retention window as typed: blanks around it and letter
// case do not matter; a duration (30m, 6h, 1.5h), or one ending in d, whose
// whole value then counts days (7d, 1.5d; 1h30d is 744 hours). Returns the
// window in seconds. Throws tr::Error "%q is not a duration; use 30m, 6h, or
// 7d" (quoting the text as typed) or "retention must be a positive duration".
double parseWindow(std::string_view typed);

// bytesText shows a byte count: "%d B" under 1024 (zero and negative counts
// included), else one decimal and the largest binary unit the count reaches
// before rounding ("1.5 KiB", "1024.0 KiB" for one byte less than 1 MiB,
// "8.0 EiB" for the largest count).
std::string bytesText(int64_t bytes);

}  // namespace tr::cmd
