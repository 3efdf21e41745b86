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

namespace tr {
namespace {

TEST(Texts, KeepsEveryTextAsAddedAcrossHugePageGrowth) {
  // Empty texts, texts with NUL bytes and enough of them to grow past the
  // small size: each reads back as it was added.
  Texts texts;
  std::vector<std::string> want;
  for (size_t i = 0; i < 40000; ++i) {
    std::string t(i % 7 == 0 ? 0 : 1 + i % 61, static_cast<char>('a' + i % 26));
    if (i % 11 == 0) t += std::string("\0x", 2);
    ASSERT_TRUE(texts.add(t));
    want.push_back(t);
  }
  ASSERT_EQ(texts.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(texts[i], want[i]) << "text " << i;
}

}  // namespace
}  // namespace tr
