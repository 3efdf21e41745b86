// Libraries loaded on first use: the function found works, and a library or
// function that is not there fails the call with a message naming it.
#include "base/library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>


#include "base/error.h"
#include "test_support.h"

namespace tr {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using tr::testing::ErrorOf;

TEST(LibraryTest, LoadsOnTheFirstLookupAndFindsTheFunction) {
  Library m("libm.so.6");
  EXPECT_FALSE(m.Loaded());
  auto* floor = reinterpret_cast<double (*)(double)>(m.Symbol("floor"));
  EXPECT_TRUE(m.Loaded());
  EXPECT_EQ(floor(2.5), 2.0);
  EXPECT_EQ(m.Symbol("floor"), reinterpret_cast<void*>(floor));
}

TEST(LibraryTest, NamesWhatCannotBeLoaded) {
  Library missing("libtessarune-missing.so.0");
  EXPECT_THAT(ErrorOf([&] { missing.Symbol("f"); }),
              StartsWith("cannot load libtessarune-missing.so.0: "));
  EXPECT_FALSE(missing.Loaded());

  Library m("libm.so.6");
  const std::string err = ErrorOf([&] { m.Symbol("tessarune_no_such_function"); });
  EXPECT_THAT(err, StartsWith("cannot load libm.so.6: "));
  EXPECT_THAT(err, HasSubstr("tessarune_no_such_function"));
}

}  // namespace
}  // namespace tr
