// A new stack before its first deploy: a dry run and diff of the example
// manifests, whose later documents name records the earlier ones would
// create, work against the emulator and write nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.h"

namespace tr::testing {
namespace {

using ::testing::HasSubstr;

class StackE2ETest : public PlatformTest {
 protected:
  Result withExamples(std::vector<std::string> args) {
    for (const std::string& a : std::vector<std::string>{"-f", ExamplesDir() + "/platform", "-f",
                                                         ExamplesDir() + "/app", "-p",
                                                         "example-project"}) {
      args.push_back(a);
    }
    return Run(args);
  }
};

TEST_F(StackE2ETest, DryRunAndDiffOfANewStackWriteNothing) {
  auto dry = withExamples({"apply", "--dry-run"});
  ASSERT_TRUE(Succeeded(dry));
  EXPECT_THAT(dry.out, HasSubstr("project/example-project (dry run, create)\n"));
  EXPECT_THAT(dry.out, HasSubstr("application/example-web (dry run, create)\n"));

  auto diff = withExamples({"diff"});
  EXPECT_EQ(diff.status, 1) << diff.err;
  // Records the run would create stand in for themselves as "(new)".
  EXPECT_THAT(diff.out, HasSubstr("+tenantID: \"(new)\"\n"));
  EXPECT_THAT(diff.out, HasSubstr("+spec.repositoryID: \"(new)\"\n"));
  EXPECT_EQ(Writes(), 0);

  // Applied, the same manifests then show nothing to change.
  ASSERT_TRUE(Succeeded(withExamples({"apply"})));
  auto after = withExamples({"diff"});
  EXPECT_EQ(after.status, 0) << after.out << after.err;
}

}  // namespace
}  // namespace tr::testing
