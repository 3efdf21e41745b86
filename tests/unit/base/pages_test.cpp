// Large buffers: a container of LargeAllocator storage keeps its text as it
// moves from the heap into mapped blocks and from one block to a larger one.
#include "base/pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tr {
namespace {

TEST(LargeAllocator, KeepsTheTextAcrossMovesIntoAndBetweenMappedBlocks) {
  // Appended in pieces of odd sizes to past 5 huge pages: the text passes
  // the heap's sizes, then lives in mapped blocks that are each aligned to a
  // huge page, and reads back whole after every move.
  using Text = std::basic_string<char, std::char_traits<char>, LargeAllocator<char>>;
  Text text;
  std::string want;
  size_t mapped = 0;
  for (size_t i = 0; want.size() < 5 * kHugePage; ++i) {
    const std::string piece(1 + i % 997, static_cast<char>('a' + i % 26));
    const size_t before = text.capacity();
    text.append(piece.data(), piece.size());
    want.append(piece);
    if (text.capacity() != before && text.capacity() + 1 >= kLargeBlock) {
      ++mapped;
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(text.data()) % kHugePage, 0u)
          << "at " << text.size();
      ASSERT_EQ(std::string_view(text.data(), text.size()), want);
    }
  }
  EXPECT_GE(mapped, 3u);
  EXPECT_EQ(std::string_view(text.data(), text.size()), want);
}

}  // namespace
}  // namespace tr
