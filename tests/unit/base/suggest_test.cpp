// The closest word for a mistyped one.
#include <gtest/gtest.h>

#include "base/suggest.h"

namespace tr {
namespace {

TEST(Closest, PicksOnlyAClearCloseMatch) {
  const std::vector<std::vector<std::string>> commands = {
      {"get", "list", "ls"}, {"describe", "desc"}, {"delete", "rm", "remove"}, {"config"},
      {"configure"},         {"help"},             {"version"}};
  struct Case {
    std::string typed, want;
  } cases[] = {
      {"gte", "get"},           // neighbours swapped: one edit
      {"GET", "get"},           // case is ignored
      {"dleete", "delete"},     //
      {"remov", "remove"},      // an alias is named as typed
      {"descirbe", "describe"},
      {"confg", "config"},      // config is closer than configure
      {"describ", "describe"},  // longer words allow two edits
      {"versi", "version"},     // two edits
      {"vers", "version"},      // three edits, but version begins with it
      {"con", ""},              // begins both config and configure
      {"de", ""},               // short: one edit reaches nothing
      {"xyz", ""},
      {"", ""},
      {"lss", "ls"},            // one edit from ls only (list is two away)
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Closest(c.typed, commands), c.want) << c.typed;
  }
}

TEST(Closest, CountsLettersNotBytes) {
  // É is two bytes: one replacement away from e, as for any letter.
  EXPECT_EQ(Closest("Équipe", {{"equipe"}, {"shop"}}), "equipe");
  EXPECT_EQ(Closest("default", {{"Default"}, {"prod"}}), "Default");
}

}  // namespace
}  // namespace tr
