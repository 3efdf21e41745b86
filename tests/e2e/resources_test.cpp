// get, describe and delete against the platform emulator with its sample data.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <sstream>

#include "base/strings.h"
#include "fixture.h"

namespace tr::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// Adds ways to look at the emulator without going through the CLI, so that the expected values and
// the effects of a command do not depend on the code under test.
class ResourcesE2ETest : public PlatformTest {
 protected:
  // The collection as the administrator sees it, path relative to /api/v1.
  boost::json::array list(const std::string& path) const { return platform->List(path); }
  std::string projectPath(const std::string& endpoint) const {
    return "/projects/" + ProjectID() + "/" + endpoint;
  }
  // Counts exact matches only: a GET of one project, "/projects/ID", is not counted for
  // "/projects".
  int gets(const std::string& path) const {
    int n = 0;
    for (const auto& r : platform->Requests()) {
      if (r.method == "GET" && r.path == "/api/v1" + path) ++n;
    }
    return n;
  }
};

// Takes the records of each kind from the emulator, builds the expected name lines and IDs from
// them, and then compares four outputs of get: name, JSON, YAML and the table. The records must
// also come in the same order, since the names and IDs are joined into one string.
TEST_F(ResourcesE2ETest, EveryKindListsInEveryFormat) {
  struct Case {
    // word is what is typed after get, singular is the prefix in the name output, and firstHeader
    // is the first column of the table.
    const char *word, *singular, *firstHeader;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"projects", "project", "NAME", "/projects"},
      {"members", "member", "EMAIL", projectPath("members")},
      {"applications", "application", "NAME", projectPath("applications")},
      {"repositories", "repository", "NAME", projectPath("repositories")},
      {"secrets", "secret", "NAME", projectPath("secrets")},
      {"hosts", "host", "NAME", projectPath("hosts")},
      {"builds", "build", "NAME", projectPath("builds")},
      {"releases", "release", "NAME", projectPath("releases")},
      {"tenants", "tenant", "NAME", "/tenants"},
      {"users", "user", "EMAIL", "/users"},
      {"certificates", "certificate", "NAME", "/certificates"},
      {"dnszones", "dnszone", "ZONE", "/dnszones"},
      {"podflavors", "podflavor", "NAME", "/podflavors"},
      {"tokens", "token", "NAME", "/tokens"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    const boost::json::array want = list(c.path);
    // An empty list would let the comparisons below pass without checking a record, so it stops
    // the test.
    ASSERT_FALSE(want.empty()) << "the sample data has records of every kind";
    std::string names, ids;
    for (const auto& rec : want) {
      std::string label = text(rec, "name");
      // Some kinds, such as users, are known by an email address. text() gives "" for a missing
      // name, which selects the address as the label.
      if (label.empty()) label = text(rec, "email");
      names += std::string(c.singular) + "/" + label + "\n";
      ids += text(rec, "id") + ",";
    }
    const std::vector<std::string> base = {"get", c.word, "-p", "sample-project"};
    // Copies base on each call, so every run has exactly one -o option. The plain table at the end
    // uses base as it is.
    auto with = [&](const char* format) {
      auto args = base;
      args.insert(args.end(), {"-o", format});
      return Run(args);
    };

    auto name = with("name");
    ASSERT_TRUE(Succeeded(name));
    EXPECT_EQ(name.out, names);

    auto json = with("json");
    ASSERT_TRUE(Succeeded(json));
    std::string gotIDs;
    const boost::json::value got = boost::json::parse(json.out);
    for (const auto& rec : got.as_array()) gotIDs += text(rec, "id") + ",";
    EXPECT_EQ(gotIDs, ids);

    auto yaml = with("yaml");
    ASSERT_TRUE(Succeeded(yaml));
    YAML::Node doc = YAML::Load(yaml.out);
    ASSERT_TRUE(doc.IsSequence());
    // For YAML only the number of records is compared; the IDs are checked in the JSON output.
    EXPECT_EQ(doc.size(), want.size());

    auto table = Run(base);
    ASSERT_TRUE(Succeeded(table));
    auto rows = lines(table.out);
    // One row more than there are records, for the header.
    ASSERT_EQ(rows.size(), want.size() + 1);
    // The added space makes the whole header word count: "NAME" alone would also accept a column
    // called "NAMESPACE".
    EXPECT_TRUE(tr::StartsWith(rows[0], std::string(c.firstHeader) + " ")) << rows[0];
    EXPECT_EQ(table.err, "");
  }
}

// Covers the join of related records into a table: the names behind the IDs must come from one
// request per collection, not one per row.
TEST_F(ResourcesE2ETest, TablesShowRelatedNamesWithOneRequestPerCollection) {
  // Starts the count at zero, so that the numbers below belong to this one get command.
  platform->ClearRequests();
  // Uses the short kind word and the project's name in capitals; both must be resolved as if
  // written in full and in lower case.
  auto apps = Run({"get", "app", "-p", "SAMPLE-PROJECT"});
  ASSERT_TRUE(Succeeded(apps));
  EXPECT_THAT(apps.out, MatchesRegex("NAME +TYPE +REPOSITORY +EXPOSED +REPLICAS +PHASE +AGE\n"
                                     "(sample-[a-z-]+ +service +sample-repo +(yes|no) .*\n){2}"));
  // Two applications are listed, yet projects and repositories may each be fetched just once. A
  // lookup per row would ask for the repositories twice.
  EXPECT_EQ(gets("/projects"), 1);
  EXPECT_EQ(gets(projectPath("repositories")), 1);

  auto builds = Run({"get", "builds", "-p", "sample-project"});
  ASSERT_TRUE(Succeeded(builds));
  EXPECT_THAT(builds.out, HasSubstr("  sample-web-app  main  "));
}

TEST_F(ResourcesE2ETest, EmptyListGoesToStandardError) {
  // The tenant's ID is placed between two raw string pieces, giving
  // {"name":"empty","tenantID":"..."}. Integer division by 100 accepts any 2xx status: 201 / 100
  // is 2.
  ASSERT_EQ(Api("POST", "/projects", boost::json::parse(R"({"name":"empty","tenantID":")" +
                                                        platform->IdOf("/tenants", "sample-tenant") +
                                                        R"("})"))
                .status / 100,
            2);
  const std::string id = platform->IdOf("/projects", "empty");
  // An empty collection is a success. Standard output stays empty, so a command reading it gets no
  // stray text, and the notice, which names the project by its ID, goes to standard error.
  auto r = Run({"get", "hosts", "-p", "empty"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "No hosts found in project " + id + ".\n");
}

TEST_F(ResourcesE2ETest, DescribeApplication) {
  auto r = Run({"describe", "application", emulator::kSampleWebApp, "-p", "sample-project"});
  ASSERT_TRUE(Succeeded(r));
  // MatchesRegex has to match the whole output, so this also fixes the order and alignment of the
  // rows. The parts that vary between runs, such as the identifier, the date and the age, are
  // given as patterns, and the Message row may be absent.
  EXPECT_THAT(r.out, MatchesRegex("  Name:        sample-web-app\n"
                                  "  Kind:        Application\n"
                                  "  Identifier:  [0-9a-f]{32}\n"
                                  "  Project:     sample-project\n"
                                  "  Created:     [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{5} \\([0-9]+d\\)\n"
                                  "  Phase:       .*\n"
                                  "(  Message:     .*\n)?"
                                  "  Type:        service\n"
                                  "  Repository:  sample-repo\n"
                                  "  Host:        sample-host\n"
                                  "  Pod flavor:  small\n"
                                  "  Path:        /\n"
                                  "\n"
                                  "Spec:\n"
                                  "(  [a-zA-Z]+: +.*\n)+"
                                  "\n"
                                  "Status:\n"
                                  "(  [a-z]+: +.*\n)+"));
  auto json = Run({"describe", "application", emulator::kSampleWebApp, "-p", "sample-project",
                   "-o", "json"});
  ASSERT_TRUE(Succeeded(json));
  // Compares the ID in the JSON with the one the emulator holds, which shows that the name led to
  // the right record.
  EXPECT_EQ(text(boost::json::parse(json.out), "id"), AppID(emulator::kSampleWebApp));
}

// Who an account, a member or a token is, in the short words users type.
TEST_F(ResourcesE2ETest, DescribeShowsWhoARecordIs) {
  // The kinds are written in other forms (membership, accounts, accesstokens), which must lead to
  // the same records. The padding in rows follows the longest label plus two spaces: "Platform
  // admin:" has 15 characters, so "Email:" is filled up to 17, while the membership fills it to
  // 13.
  struct Case {
    std::vector<std::string> args;
    std::string rows;
  } cases[] = {
      {{"describe", "membership", emulator::kSampleDeveloper, "-p", "sample-project"},
       "  Email:       " + std::string(emulator::kSampleDeveloper) + "\n  Role:        developer\n"},
      {{"describe", "accounts", emulator::kSampleDeveloper},
       "  Email:           " + std::string(emulator::kSampleDeveloper) +
           "\n  Platform admin:  no\n"},
      {{"describe", "accesstokens/bootstrap"}, "  Expires:     never\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    auto r = Run(c.args);
    ASSERT_TRUE(Succeeded(r));
    EXPECT_THAT(r.out, HasSubstr(c.rows));
  }
  auto token = Run({"describe", "tokens", "bootstrap"});
  // The leading group passes over the earlier rows. As the pattern must reach the end of the
  // output, Expires is also checked to be the last row.
  EXPECT_THAT(token.out, MatchesRegex("(.*\n)*  Prefix:      tsr_[0-9a-f]+\n  Last used:   [0-9]{4}-.*\n"
                                      "  Expires:     never\n"));
}

TEST_F(ResourcesE2ETest, DeleteSendsTheKindsRequestAndStopsAtTheFirstFailure) {
  // The names are handled in the order given. The first is deleted and stays deleted, the second
  // fails, and sample-files must then still exist because the command stops there.
  auto secrets = Run({"delete", "secrets", "sample-env", "nothing", "sample-files", "-p",
                      "sample-project"});
  ASSERT_TRUE(Failed(secrets));
  EXPECT_EQ(secrets.out, "secret/sample-env deleted\n");
  EXPECT_EQ(secrets.err,
            "Error: secret \"nothing\" not found in project \"" + ProjectID() + "\"\n");
  auto left = list(projectPath("secrets"));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(text(left[0], "name"), "sample-files");

  // The address is typed with capitals but matched without regard to case, and the output shows it
  // as it is stored.
  auto member = Run({"rm", "membership", "VIEWER@sample.test", "-p", "sample-project"});
  ASSERT_TRUE(Succeeded(member));
  EXPECT_EQ(member.out, "member/viewer@sample.test deleted\n");
  for (const auto& m : list(projectPath("members"))) EXPECT_NE(text(m, "email"), "viewer@sample.test");

  ASSERT_EQ(Api("POST", "/tokens", boost::json::parse(R"({"name":"ci"})")).status, 201);
  auto token = Run({"delete", "token", "ci"});
  ASSERT_TRUE(Succeeded(token));
  EXPECT_EQ(token.out, "token/ci deleted\n");
  // IdOf() returns "" for a name it does not find, which serves here and below as the check that
  // the record is gone.
  EXPECT_EQ(platform->IdOf("/tokens", "ci"), "");

  // One KIND/NAME word alone, as -o name prints it.
  auto zone = Run({"delete", "dnszones/sample.test"});
  ASSERT_TRUE(Succeeded(zone));
  EXPECT_EQ(zone.out, "dnszone/sample.test deleted\n");
  EXPECT_EQ(platform->IdOf("/dnszones", "sample.test"), "");
}

// Three deletions that must fail for different reasons: the kind does not allow it, the account's
// role does not allow it, or the name is empty. The last two also check that the applications are
// still there.
TEST_F(ResourcesE2ETest, DeleteRefusals) {
  auto history = Run({"delete", "releases", "sample-web-app-v1", "-p", "sample-project"});
  ASSERT_TRUE(Failed(history));
  EXPECT_EQ(history.err,
            "Error: release records are the deployment history and cannot be deleted\n");

  auto viewer = RunAs(MemberToken(emulator::kSampleViewer),
                      {"delete", "app", emulator::kSampleApi, "-p", "sample-project"});
  ASSERT_TRUE(Failed(viewer));
  EXPECT_EQ(viewer.out, "");
  EXPECT_THAT(viewer.err, MatchesRegex("Error: .+\n"));
  EXPECT_NE(AppID(emulator::kSampleApi), "");

  // An empty name must be looked up and not found. It must never reach the collection as a whole,
  // so both sample applications have to remain.
  auto empty = Run({"delete", "applications", "", "-p", "sample-project"});
  ASSERT_TRUE(Failed(empty));
  EXPECT_THAT(empty.err, HasSubstr("application \"\" not found"));
  EXPECT_EQ(list(projectPath("applications")).size(), 2u);
}

}  // namespace
}  // namespace tr::testing

namespace tr::testing {
namespace {

// What "get KIND -o name | xargs tessarune-cli delete" does: the name lines
// are delete's words, and a record deleted meanwhile is passed over with
// --ignore-not-found.
TEST_F(ResourcesE2ETest, DeleteTakesTheNameLinesOfAListingOfMixedKinds) {
  // Sorting by name fixes the order of the lines, so they can be compared exactly and passed on to
  // delete as they are.
  auto secrets = Run({"get", "secrets", "-p", "sample-project", "-o", "name", "--sort-by", "name"});
  ASSERT_TRUE(Succeeded(secrets));
  EXPECT_EQ(secrets.out, "secret/sample-env\nsecret/sample-files\n");
  std::vector<std::string> args = {"delete", "-p", "sample-project", "--ignore-not-found",
                                   "application/" + std::string(emulator::kSampleApi)};
  for (const std::string& line : lines(secrets.out)) args.push_back(line);
  args.push_back("podflavor/no-such-flavor");
  // Gone before the command reaches it.
  ASSERT_EQ(Api("DELETE", projectPath("secrets/") + platform->IdOf(projectPath("secrets"), "sample-files"))
                .status / 100, 2);
  auto r = Run(args);
  ASSERT_TRUE(Succeeded(r)) << r.err;
  EXPECT_EQ(r.out, "application/sample-api deleted\nsecret/sample-env deleted\n");
  // With --ignore-not-found a missing record is passed over without a message and without ending
  // the run, unlike the stop at the first failure tested above.
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(list(projectPath("secrets")).empty());
  EXPECT_EQ(AppID(emulator::kSampleApi), "");
}

}  // namespace
}  // namespace tr::testing
