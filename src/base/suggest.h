// Suggestions for mistyped words: the closest word of a fixed set, and the
// error that carries it to the entry point.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tr {

// Closest picks the word of choices that typed most likely meant, ignoring
// case. Each inner list holds the words of one thing (a name and its
// aliases). A word is close when its edit distance to typed (insertions,
// deletions, replacements and swaps of neighbours) is at most 1 for a typed
// word of up to three characters and at most 2 for a longer one, or, failing
// that, when it begins with typed (three characters or more). The closest
// word wins; when the closest words name different things there is no clear
// match and the answer is empty, as it is when no word is close.
std::string Closest(std::string_view typed, const std::vector<std::vector<std::string>>& choices);

// Mistyped is the error about a word that names nothing, with the closest word
// that does (possibly empty). The entry point prints "Did you mean %s?" on a
// line of its own after the error line when there is one.
class Mistyped : public Error {
 public:
  Mistyped(std::string message, std::string suggestion)
      : Error(std::move(message)), suggestion_(std::move(suggestion)) {}
  const std::string& suggestion() const noexcept { return suggestion_; }
  std::shared_ptr<const Error> clone() const override {
    return std::make_shared<Mistyped>(*this);
  }

 private:
  std::string suggestion_;
};

}  // namespace tr
