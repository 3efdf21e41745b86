// Decoding of answer bodies: JSON text into a generic value, as forgiving as
// the platform's own decoders where they are forgiving and as strict where
// they are strict.
#pragma once

#include <boost/json.hpp>
#include <cstddef>
#include <string>
#include <string_view>

namespace tr::client {

// Deeper than any record the platform keeps, shallow enough that a hostile
// answer cannot make printing or freeing it expensive.
inline constexpr std::size_t kMaxJSONDepth = 128;

// DecodeJSON reads one JSON text.
//  - A byte that is not part of a valid UTF-8 sequence reads as U+FFFD, one
//    per byte, and so does a \u escape of a surrogate without its partner: a
//    bad character costs that character, not the whole answer.
//  - A number beyond the range of a 64-bit float is refused:
//    "the answer holds a number beyond the range of a 64-bit float".
//  - Arrays and objects nested deeper than kMaxJSONDepth are refused:
//    "the answer nests arrays and objects deeper than 128 levels".
//  - Any other malformed text throws the decoder's message ("syntax error",
//    "incomplete JSON").
// Throws tr::Error.
boost::json::value DecodeJSON(std::string_view text);

// RepairText: text with every byte that does not belong to a valid UTF-8
// sequence replaced by U+FFFD, and every \u escape of a lone surrogate inside
// a JSON string replaced by \ufffd. Text that needs no repair comes back
// unchanged.
std::string RepairText(std::string_view text);

}  // namespace tr::client
