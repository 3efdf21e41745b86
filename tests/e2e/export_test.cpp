// export against the platform emulator: what it writes diffs clean against
// the records it came from, and applied to a new project (with the secret
// material added by hand) recreates them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "fixture.h"

namespace tr::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class ExportE2ETest : public PlatformTest {
 protected:
  static std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
    return text;
  }
};

TEST_F(ExportE2ETest, EveryProjectKindDiffsCleanAndRecreatesInANewProject) {
  const std::string project = emulator::kSampleProject;
  // More records of every project kind: the examples add a repository with
  // credentials, an application with an environment and a secret.
  ASSERT_TRUE(Succeeded(Run({"apply", "-p", project, "-f", ExamplesDir() + "/app"})));

  for (const std::string kind : {"repositories", "secrets", "hosts", "applications"}) {
    SCOPED_TRACE(kind);
    auto exported = Run({"export", kind, "-p", project});
    ASSERT_TRUE(Succeeded(exported));
    EXPECT_THAT(exported.out, HasSubstr("kind: "));
    EXPECT_THAT(exported.out, Not(HasSubstr("id:")));
    const int before = Writes();
    auto diff = Run({"diff", "-p", project, "-f", "-"}, exported.out);
    EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
    EXPECT_EQ(diff.out, "");
    EXPECT_EQ(Writes(), before);
  }

  auto all = Run({"export", "-p", project});
  ASSERT_TRUE(Succeeded(all));
  // Names stand for identifiers; write-only material is named, never shown.
  EXPECT_THAT(all.out, HasSubstr("    repository: sample-repo\n"));
  EXPECT_THAT(all.out, HasSubstr("    host: sample-host\n"));
  EXPECT_THAT(all.out, HasSubstr("    podFlavor: small\n"));
  EXPECT_THAT(all.out,
              HasSubstr("# To add by hand (the platform never returns it): data: the values of "
                        "DATABASE_PASSWORD, DATABASE_USER\n"));
  EXPECT_THAT(all.out, Not(HasSubstr("change-me")));
  EXPECT_THAT(all.out, Not(HasSubstr("example-read-only-token")));

  TempDir dir;
  const std::string out = dir.file("shop");
  auto files = Run({"export", "-p", project, "-f", out});
  ASSERT_TRUE(Succeeded(files));
  EXPECT_THAT(files.out, HasSubstr("repository/sample-repo written to " + out +
                                   "/01-repository-sample-repo.yaml\n"));
  // A second export into the same directory would write over the first.
  EXPECT_TRUE(FailedWith(Run({"export", "-p", project, "-f", out}),
                         out + ": the directory is not empty; export writes into a new or empty "
                               "one"));

  // The by-hand step: every secret gets a value, every repository credentials,
  // and the host a hostname of its own (hostnames are unique on the platform).
  for (const std::string& name : lines(files.out)) {
    const std::string path = name.substr(name.find(" written to ") + 12);
    if (path.find("-host-") != std::string::npos) {
      WriteFile(path, replaced(ReadFile(path), "web.sample.test", "copy.sample.test"));
    }
    std::ofstream f(path, std::ios::app);
    if (path.find("-secret-") != std::string::npos) f << "data:\n    KEY: value\n";
    if (path.find("-repository-") != std::string::npos) f << "credentials:\n    token: t\n";
  }
  ASSERT_TRUE(Succeeded(Run({"create", "project", "copy", "--tenant", emulator::kSampleTenant})));
  auto applied = Run({"apply", "-p", "copy", "-f", out});
  ASSERT_TRUE(Succeeded(applied));
  EXPECT_THAT(applied.out, Not(HasSubstr("configured")));

  // The new project's records export as the old ones did (keys in any
  // order), but for the hostname changed by hand.
  auto original = Run({"export", "-p", project, "-o", "json"});
  auto copy = Run({"export", "-p", "copy", "-o", "json"});
  ASSERT_TRUE(Succeeded(original));
  ASSERT_TRUE(Succeeded(copy));
  EXPECT_EQ(boost::json::parse(copy.out),
            boost::json::parse(replaced(original.out, "web.sample.test", "copy.sample.test")))
      << copy.out;
}

}  // namespace
}  // namespace tr::testing
