// diff and --jq against the platform emulator: the example manifests, once
// applied, show no change; a changed manifest shows its change; nothing is
// written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.h"

namespace tr::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Compares manifests with the emulator's stored records through diff, and filters listings with
// --jq. The example manifests are applied first, so that diffing them again must print nothing and
// an edited copy must print just its edit. The emulator's count of writes, taken after the apply,
// must be the same at the end.
class DiffE2ETest : public PlatformTest {
 protected:
  std::vector<std::string> examples() const {
    return {"-f", ExamplesDir() + "/platform", "-f", ExamplesDir() + "/app", "-p",
            emulator::kSampleProject};
  }
  Result withExamples(std::vector<std::string> args) {
    for (const auto& a : examples()) args.push_back(a);
    return Run(args);
  }
};

TEST_F(DiffE2ETest, AppliedExamplesShowNoChangeAndAnEditShowsItsChange) {
  ASSERT_TRUE(Succeeded(withExamples({"apply"})));
  const int written = Writes();

  // As with the ordinary diff tool, status 0 means no difference and 1, expected further down,
  // means there are some.
  auto same = withExamples({"diff"});
  EXPECT_EQ(same.status, 0) << same.out << same.err;
  EXPECT_EQ(same.out, "");
  // The write-only material of the examples is named, never shown.
  EXPECT_THAT(same.err, HasSubstr("Note: user/example-user@example.com: password not compared"));

  TempDir dir;
  WriteFile(dir.file("app.yaml"),
            "kind: Application\nmetadata: {name: example-web}\n"
            "spec: {replicas: 3, environment: [{name: LOG_LEVEL, value: debug}]}\n"
            "---\nkind: Secret\nmetadata: {name: brand-new}\ndata: {PASSWORD: do-not-print}\n");
  auto edited = Run({"diff", "-f", dir.path(), "-p", emulator::kSampleProject});
  EXPECT_EQ(edited.status, 1) << edited.err;
  // Only fields the manifest gives are compared for a stored record, so leaving others out does
  // not show them as removed. A new record shows every field it would get, including ones the
  // manifest never set, with secret values masked.
  EXPECT_EQ(edited.out,
            "--- application/example-web (stored)\n"
            "+++ application/example-web (after apply)\n"
            "-spec.environment: [{\"name\":\"LOG_LEVEL\",\"value\":\"info\"}]\n"
            "+spec.environment: [{\"name\":\"LOG_LEVEL\",\"value\":\"debug\"}]\n"
            "-spec.replicas: 2\n"
            "+spec.replicas: 3\n"
            "--- secret/brand-new (not stored)\n"
            "+++ secret/brand-new (after apply)\n"
            "+name: \"brand-new\"\n"
            "+spec.confidential: true\n"
            "+spec.keys: [\"PASSWORD\"]\n"
            "+spec.type: \"line\"\n"
            "+values.PASSWORD: ****\n");
  EXPECT_THAT(edited.out + edited.err, Not(HasSubstr("do-not-print")));

  auto listed = Run({"diff", "-f", dir.path(), "-p", emulator::kSampleProject, "--jq",
                     ".[] | [.name, .action] | join(\" \")"});
  // The filter replaces the text but not the status, which still reports differences.
  EXPECT_EQ(listed.status, 1);
  EXPECT_EQ(listed.out, "example-web configured\nbrand-new created\n");
  EXPECT_EQ(Writes(), written);
}

TEST_F(DiffE2ETest, JqFiltersAListing) {
  auto r = Run({"get", "applications", "-p", emulator::kSampleProject, "--jq", ".[0] | keys"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_THAT(r.out, HasSubstr("\"name\""));
  auto names = Run({"get", "projects", "--jq", ".[].name"});
  ASSERT_TRUE(Succeeded(names));
  // The newline right after the name shows that a string result is printed without JSON quotes,
  // unlike the array of keys above.
  EXPECT_THAT(names.out, HasSubstr(std::string(emulator::kSampleProject) + "\n"));
}

}  // namespace
}  // namespace tr::testing
