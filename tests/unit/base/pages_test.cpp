// Large buffers: huge-page growth keeps what the container held.
#include "base/pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tr {
namespace {

TEST(ReserveFor, GrowsPastTheSmallSizeInWholeHugePagesAndKeepsTheText) {
  // Text appended in pieces of odd sizes across several megabytes: small,
  // the container grows as it would; once large, its capacity is whole huge
  // pages, at least doubling, and the text survives every move.
  LargeText text;
  std::string want;
  std::vector<std::uint32_t, LargeAllocator<std::uint32_t>> ends;
  size_t moves = 0;
  for (size_t i = 0; want.size() < 5 * kHugePage; ++i) {
    const std::string piece(1 + i % 997, static_cast<char>('a' + i % 26));
    const size_t before = text.capacity();
    ReserveFor(text, piece.size());
    if (text.capacity() != before && text.size() + piece.size() >= kSmallContainer) {
      ++moves;
      EXPECT_EQ(text.capacity() % kHugePage, 0u) << "at " << text.size();
      EXPECT_GE(text.capacity(), 2 * before);
    }
    text.append(piece);
    want.append(piece);
    ReserveFor(ends, 1);
    ends.push_back(static_cast<std::uint32_t>(text.size()));
  }
  EXPECT_EQ(std::string(text.data(), text.size()), want);
  EXPECT_EQ(ends.back(), want.size());
  EXPECT_EQ(ends.capacity() * sizeof(std::uint32_t) % kHugePage, 0u);
  EXPECT_EQ(moves, 4u) << "to 2, 4, 8 and 16 MiB: the text grows by doubling";
}

}  // namespace
}  // namespace tr
