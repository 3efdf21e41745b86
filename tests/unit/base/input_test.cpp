/*
 * Checks that ReadCapped returns a stream's bytes unchanged up to and including the cap, and fails
 * with one byte more.
 */
#include "base/input.h"

#include <gtest/gtest.h>

#include <sstream>

#include "test_support.h"

namespace {

using tr::testing::ErrorOf;

TEST(ReadCappedTest, ReadsUpToTheCapAndRefusesMore) {
  const std::size_t cap = 70000;  // more than one read chunk
  std::istringstream exact(std::string(cap, 'x'));
  EXPECT_EQ(tr::ReadCapped(exact, cap).size(), cap);

  std::istringstream over(std::string(cap + 1, 'x'));
  EXPECT_EQ(ErrorOf([&] { tr::ReadCapped(over, cap); }),
            "standard input holds more than 70000 bytes");

  // Empty input fits even a cap of 0, since only a size above the cap fails.
  std::istringstream empty("");
  EXPECT_EQ(tr::ReadCapped(empty, 0), "");
  std::istringstream binary(std::string("a\0b\n", 4));
  EXPECT_EQ(tr::ReadCapped(binary, 4), std::string("a\0b\n", 4));
}

}  // namespace
