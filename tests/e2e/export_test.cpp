// export against the platform emulator: what it writes diffs clean against
// the records it came from, and applied to a new project (with the secret
// material added by hand) recreates them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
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

// A record named like another record's identifier is exported under that
// name; applied again, its document updates that record, never the one
// whose identifier the name spells.
TEST_F(ExportE2ETest, ANameShapedLikeAnIdentifierStandsForItsOwnRecord) {
  const std::string project = emulator::kSampleProject;
  ASSERT_TRUE(
      Succeeded(Run({"create", "secret", "victim", "-p", project, "--from-literal", "A=1"})));
  auto got = Run({"get", "secret", "victim", "-p", project, "-o", "json"});
  ASSERT_TRUE(Succeeded(got));
  const std::string victim = Str(boost::json::parse(got.out), "id");
  ASSERT_EQ(victim.size(), 32u);
  ASSERT_TRUE(Succeeded(Run({"create", "secret", victim, "-p", project, "--from-literal", "B=2"})));
  auto exported = Run({"export", "secrets", "-p", project});
  ASSERT_TRUE(Succeeded(exported));
  EXPECT_THAT(exported.out, HasSubstr("    name: " + victim + "\n"));

  auto diff = Run({"diff", "-p", project, "-f", "-"}, exported.out);
  EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
  ASSERT_TRUE(Succeeded(Run({"apply", "-p", project, "-f", "-"}, exported.out)));
  std::map<std::string, std::string> keys;  // name -> spec.keys
  for (const auto& s : ApiList("/projects/" + ProjectID() + "/secrets")) {
    keys[Str(s, "name")] = text(s, "spec.keys");
  }
  EXPECT_EQ(keys["victim"], R"(["A"])");
  EXPECT_EQ(keys[victim], R"(["B"])");
}

TEST_F(ExportE2ETest, EveryPlatformKindDiffsCleanAndRecreatesOnAFreshPlatform) {
  const std::vector<std::string> platformKinds = {"users",      "certificates", "dnszones",
                                                  "podflavors", "tenants",      "projects"};
  // The by-hand step before diff and apply: an account cannot be diffed or
  // applied without a password.
  auto withPasswords = [](const std::string& text) {
    return replaced(text, "\n    platformAdmin: ", "\n    password: by-hand\n    platformAdmin: ");
  };
  const std::string project = emulator::kSampleProject;
  for (const std::string& kind : platformKinds) {
    SCOPED_TRACE(kind);
    auto exported = Run({"export", kind});
    ASSERT_TRUE(Succeeded(exported));
    EXPECT_THAT(exported.out, HasSubstr("kind: "));
    EXPECT_THAT(exported.out, Not(HasSubstr("id:")));
    EXPECT_THAT(exported.out, Not(HasSubstr("role:")));
    const int before = Writes();
    auto diff = Run({"diff", "-f", "-"}, withPasswords(exported.out));
    EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
    EXPECT_EQ(diff.out, "");
    EXPECT_EQ(Writes(), before);
  }
  // Without its password an account is refused, as apply would refuse it.
  auto user = Run({"export", std::string("user/") + emulator::kSampleDeveloper});
  ASSERT_TRUE(Succeeded(user));
  EXPECT_EQ(Run({"diff", "-f", "-"}, user.out).status, 2);

  // Names stand for identifiers; the password and key material are named,
  // never shown.
  auto named = Run({"export", "tenants", "projects", "certificates"});
  ASSERT_TRUE(Succeeded(named));
  EXPECT_THAT(named.out,
              HasSubstr("    name: " + project + "\n    tenant: " + emulator::kSampleTenant + "\n"));
  EXPECT_THAT(named.out,
              HasSubstr(std::string("    adminEmail: ") + emulator::kSampleTenantAdmin + "\n"));
  EXPECT_THAT(named.out, HasSubstr("# To add by hand (the platform never returns it): "
                                   "credentials: certificate and privateKey"));
  EXPECT_THAT(named.out, Not(HasSubstr("BEGIN")));

  // The whole platform, one file per record, in the order apply needs.
  std::vector<std::string> all{"export", "-p", project, "-o", "json"};
  all.insert(all.end(), platformKinds.begin(), platformKinds.end());
  for (const char* kind : {"repositories", "secrets", "hosts", "applications"}) all.push_back(kind);
  TempDir dir;
  const std::string out = dir.file("platform");
  std::vector<std::string> toFiles = all;
  toFiles.erase(toFiles.begin() + 3, toFiles.begin() + 5);  // -o json
  toFiles.insert(toFiles.end(), {"-f", out});
  auto files = Run(toFiles);
  ASSERT_TRUE(Succeeded(files));
  std::vector<std::string> order;
  for (const std::string& line : lines(files.out)) {
    const std::string kind = line.substr(0, line.find('/'));
    if (order.empty() || order.back() != kind) order.push_back(kind);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"user", "certificate", "dnszone", "podflavor", "tenant",
                                             "project", "repository", "secret", "host",
                                             "application"}));

  // By hand: passwords, secret values, repository credentials. The
  // certificate goes without its key pair: the platform will request one.
  for (const std::string& name : lines(files.out)) {
    const std::string path = name.substr(name.find(" written to ") + 12);
    if (path.find("-user-") != std::string::npos) {
      WriteFile(path, withPasswords(ReadFile(path)));
    }
    std::ofstream f(path, std::ios::app);
    if (path.find("-secret-") != std::string::npos) f << "data:\n    KEY: value\n";
    if (path.find("-repository-") != std::string::npos) f << "credentials:\n    token: t\n";
  }

  emulator::Emulator fresh(emulator::Options{});
  fresh.Start();
  const Env there{{"TESSARUNE_SERVER", fresh.URL()}, {"TESSARUNE_TOKEN", fresh.AdminToken()}};
  auto applied = RunWith(there, {"apply", "-p", project, "-f", out});
  ASSERT_TRUE(Succeeded(applied));
  // Only the bootstrap administrator was there already.
  for (const std::string& line : lines(applied.out)) {
    if (line.find(" configured") != std::string::npos) {
      EXPECT_EQ(line, std::string("user/") + emulator::kAdminEmail + " configured");
    }
  }

  auto original = Run(all);
  auto copy = RunWith(there, all);
  fresh.Stop();
  ASSERT_TRUE(Succeeded(original));
  ASSERT_TRUE(Succeeded(copy));
  EXPECT_EQ(boost::json::parse(copy.out), boost::json::parse(original.out)) << copy.out;
}

}  // namespace
}  // namespace tr::testing
