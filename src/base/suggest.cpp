/*
 * Finds the choice nearest to a mistyped word by scoring every candidate and keeping the lowest
 * score. Both sides are case-folded and turned into code points before distance compares them.
 * Closest also tracks which thing the best word belongs to, so that a tie between two things
 * yields no suggestion while a tie between aliases does.
 */
#include "base/suggest.h"

#include <algorithm>
#include <limits>

#include "base/strings.h"

namespace tr {

namespace {

// Code points of UTF-8 text, so one accented letter counts as one edit;
// bytes that are not UTF-8 count one each.
std::u32string codePoints(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t len = b < 0x80            ? 1
                 : (b >> 5) == 0x6   ? 2
                 : (b >> 4) == 0xE   ? 3
                 : (b >> 3) == 0x1E  ? 4
                                     : 1;
    // A sequence cut off by the end of the text is taken byte by byte, which keeps the reads below
    // within s.
    if (i + len > s.size()) len = 1;
    // The mask keeps the payload bits of the lead byte. For C3 A9, len is 2 and the mask 0x1F,
    // giving 3; the next byte adds 0x29, which makes 0xE9.
    char32_t cp = len == 1 ? b : (b & (0x7F >> len));
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

// Edit distance with swaps of neighbours counting as one edit.
size_t distance(const std::u32string& a, const std::u32string& b) {
  // d[i][j] is the distance between the first i characters of a and the first j of b.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // "teh" against "the" costs 1 here, where two replacements would cost 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::string Closest(std::string_view typed, const std::vector<std::vector<std::string>>& choices) {
  const std::u32string want = codePoints(FoldCase(typed));
  if (want.empty()) return "";
  const size_t limit = want.size() <= 3 ? 1 : 2;
  // A word that begins with typed ranks after every close one.
  const size_t prefixScore = limit + 1;
  constexpr size_t kNone = std::numeric_limits<size_t>::max();

  size_t best = kNone;
  std::string bestWord;
  size_t bestThing = 0;
  bool clear = false;
  for (size_t thing = 0; thing < choices.size(); ++thing) {
    for (const std::string& word : choices[thing]) {
      const std::u32string have = codePoints(FoldCase(word));
      size_t score = distance(want, have);
      if (score > limit) {
        // "dep" is 8 edits from "deployments", beyond its limit of 1, but begins it and so scores
        // 2.
        const bool begins = want.size() >= 3 && have.size() > want.size() &&
                            have.compare(0, want.size(), want) == 0;
        score = begins ? prefixScore : kNone;
      }
      if (score == kNone) continue;
      if (score < best) {
        best = score;
        bestWord = word;
        bestThing = thing;
        // A strictly better word also lifts a tie found at a worse score.
        clear = true;
      } else if (score == best && thing != bestThing) {
        clear = false;
      }
    }
  }
  return clear ? bestWord : "";
}

}  // namespace tr
