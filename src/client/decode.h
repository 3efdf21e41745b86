// Decoding of answer bodies: JSON text into a generic value, as forgiving as
// the platform's own decoders where they are forgiving and as strict where
// they are strict.
#pragma once

#include <boost/json.hpp>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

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
//  - Any other malformed text throws a SyntaxError: where the text goes wrong
//    and the decoder's reason ("line 1, column 2: syntax error", "incomplete
//    JSON").
// Throws tr::Error.
//
// The value is allocated from one arena that lives as long as the value or a
// part of it (moved elsewhere) does, and is freed whole: records are never
// freed piece by piece. Copies made into other storage own themselves.
boost::json::value DecodeJSON(std::string_view text);

// Arena: memory that values are decoded into and that frees them all at
// once, when it goes. A value in it is never freed piece by piece, and not
// even visited when it is destroyed; so it, and every value made from it in
// its storage, must be gone before the arena is. A copy made into other
// storage owns itself.
using Arena = std::unique_ptr<boost::json::memory_resource>;

// StreamDecoder decodes an answer while its pieces arrive, so decoding
// overlaps the transfer. finish gives exactly what DecodeJSON gives for the
// whole text (value or error): text that the quick road cannot take (bad
// bytes, an error to locate) is decoded again from the whole.
class StreamDecoder {
 public:
  // expected: the announced length of the text, or 0 when unknown. owned:
  // the value is decoded into an Arena that finish hands to the caller (as
  // DecodeJSON's arena goes with its value otherwise).
  explicit StreamDecoder(size_t expected, bool owned = false);
  ~StreamDecoder();
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;
  // feed hands over the next piece; it never throws.
  void feed(std::string_view piece) noexcept;
  // finish: whole is every piece fed, in order. With owned, arena receives
  // the arena the value lives in (it stays empty when the value came from
  // the whole text instead, and then lives in an arena of its own).
  boost::json::value finish(std::string_view whole, Arena* arena = nullptr);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// SyntaxError: the text is not JSON. line and column count from 1, columns in
// characters; the message is "line L, column C: reason".
class SyntaxError : public tr::Error {
 public:
  SyntaxError(size_t line, size_t column, std::string reason);
  std::shared_ptr<const tr::Error> clone() const override {
    return std::make_shared<SyntaxError>(*this);
  }
  size_t line, column;
  std::string reason;
};

// RepairText: text with every byte that does not belong to a valid UTF-8
// sequence replaced by U+FFFD, and every \u escape of a lone surrogate inside
// a JSON string replaced by \ufffd. Text that needs no repair comes back
// unchanged.
std::string RepairText(std::string_view text);

}  // namespace tr::client
