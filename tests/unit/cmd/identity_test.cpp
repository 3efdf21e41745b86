// whoami, cluster and stats, run in-process against a scripted platform.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_test.h"

namespace {

using ::testing::HasSubstr;
using tr::testing::CommandTest;
using tr::testing::Result;
using tr::testing::Succeeded;

using tr::testing::kToken;

// GoogleTest builds a fresh fixture for each TEST_F, so a changed env entry or a rescripted answer
// never leaks into the next test.
class IdentityTest : public CommandTest {
 protected:
  // Every test starts with a token and a working session answer. A test that needs another answer
  // scripts the same path again, and the later script replaces this one.
  IdentityTest() {
    env["TESSARUNE_TOKEN"] = kToken;
    platform.json("/api/v1/auth/session",
                  R"({"user":{"email":"dev@example.com","platformAdmin":false,"id":"u1"}})");
  }
};

// ---- whoami ---------------------------------------------------------------------

TEST_F(IdentityTest, WhoamiTableShowsDefaultsOnlyWhenSet) {
  // With no tenant or project set, their rows are left out rather than printed empty. Columns fit
  // the widest cell: PROPERTY is 8 wide plus 2 blanks here, while "Default project" below is 15
  // plus 2, which moves VALUE to column 17.
  auto r = run({"whoami"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out,
            "PROPERTY  VALUE\n"
            "Server    " + platform.url() + "\n"
            "Email     dev@example.com\n"
            "Role      member\n");

  platform.json("/api/v1/auth/session",
                R"({"user":{"email":"root@example.com","platformAdmin":true}})");
  // The flags are given untidy on purpose: the blanks around shop and the slash ending the server
  // URL must both be gone from the rows expected below.
  r = run({"whoami", "-p", " shop ", "--tenant", "acme", "--server", platform.url() + "/"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out,
            "PROPERTY         VALUE\n"
            "Server           " + platform.url() + "\n"
            "Email            root@example.com\n"
            "Role             platform administrator\n"
            "Default tenant   acme\n"
            "Default project  shop\n");
  // The project is shown as set: nothing is looked up.
  EXPECT_EQ(platform.count("GET", "/api/v1/projects"), 0);
  // The token from the environment is still sent when the server is named by a flag.
  EXPECT_EQ(platform.requests().back().header("authorization"), "Bearer " + kToken);
}

TEST_F(IdentityTest, WhoamiDocumentsKeepDeclaredKeys) {
  auto r = run({"whoami", "-o", "json"});
  ASSERT_TRUE(Succeeded(r));
  // The session's id is not passed on, and project and tenant are absent as keys while they are
  // unset, not null or empty.
  EXPECT_EQ(r.out, "{\n"
                   "  \"server\": \"" + platform.url() + "\",\n"
                   "  \"email\": \"dev@example.com\",\n"
                   "  \"platformAdmin\": false\n"
                   "}\n");

  // The defaults come from the environment this time instead of flags. The document puts project
  // before tenant, the reverse of the table's rows.
  env["TESSARUNE_PROJECT"] = "shop";
  env["TESSARUNE_TENANT"] = "acme";
  r = run({"whoami", "-o", "yaml"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out, "server: " + platform.url() +
                       "\n"
                       "email: dev@example.com\n"
                       "platformAdmin: false\n"
                       "project: shop\n"
                       "tenant: acme\n");
}

TEST_F(IdentityTest, WhoamiChecksTheFormatBeforeAnyRequest) {
  auto r = run({"whoami", "-o", "xml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: unsupported output \"xml\"; use table, json, yaml, or name\n");
  // The fixture scripts a good session answer, so an empty request list shows that the format
  // alone stopped the command.
  EXPECT_TRUE(platform.requests().empty());
  // An account is no record with a kind/name line.
  EXPECT_TRUE(FailedWith(run({"whoami", "-o", "name"}),
                         "whoami does not print kind/name lines; use -o json or -o yaml, or "
                         "leave -o out"));
  // The list was not cleared between the two runs, so this covers both refusals.
  EXPECT_TRUE(platform.requests().empty());
}

TEST_F(IdentityTest, WhoamiWithARejectedTokenAddsTheHint) {
  // The body is empty, so the error line has only the 401 to go by and reads "Unauthorized".
  // Compare the 403 in the stats tests, whose body brings its own text.
  platform.on("GET", "/api/v1/auth/session", 401, "");
  auto r = run({"whoami"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The token comes from TESSARUNE_TOKEN here, so the hint names the variable.
  EXPECT_EQ(r.err,
            "Error: Unauthorized\n"
            "Hint: the access token is missing, expired, or revoked. It comes from "
            "TESSARUNE_TOKEN, which overrides the context: set it to a new one, minted in the "
            "console under API tokens, or unset it to use the context's token.\n");
}

TEST_F(IdentityTest, WhoamiRefusesASessionAnswerOfTheWrongShape) {
  // A number where a text belongs fails the command. Only the field's name is looked for, which
  // leaves the wording of the error free.
  platform.json("/api/v1/auth/session", R"({"user":{"email":42}})");
  auto r = run({"whoami"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("email"));

  // Absent keys are not an error: they read as empty and false.
  platform.json("/api/v1/auth/session", "{}");
  r = run({"whoami"});
  ASSERT_TRUE(Succeeded(r));
  // The leading line break pins the match to the start of a row, and the one right after Email
  // shows that an empty last cell leaves no trailing blanks.
  EXPECT_THAT(r.out, HasSubstr("\nEmail\nRole      member\n"));
}

// ---- cluster --------------------------------------------------------------------

TEST_F(IdentityTest, ClusterTable) {
  // Missing booleans read as no and missing texts as a dash, so all four rows are there even for
  // an empty answer.
  platform.json("/api/v1/cluster", "{}");
  auto r = run({"cluster"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out,
            "PROPERTY               VALUE\n"
            "Connected              no\n"
            "Kubernetes version     -\n"
            "Rootless builds ready  no\n"
            "Message                -\n");

  // A message of blanks alone counts as empty and prints as a dash. The nodes key has no row and
  // is dropped.
  platform.json("/api/v1/cluster",
                R"({"connected":true,"version":"v1.29.4","message":"  ",)"
                R"("buildRootlessReady":true,"nodes":3})");
  r = run({"cluster"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out,
            "PROPERTY               VALUE\n"
            "Connected              yes\n"
            "Kubernetes version     v1.29.4\n"
            "Rootless builds ready  yes\n"
            "Message                -\n");
}

TEST_F(IdentityTest, ClusterDocumentsNameTheReadinessKeyPerFormat) {
  platform.json("/api/v1/cluster",
                R"({"connected":true,"version":"v1.29.4","message":"ok","buildRootlessReady":true,)"
                R"("nodes":3})");
  auto r = run({"cluster", "-o", "json"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out, "{\n"
                   "  \"connected\": true,\n"
                   "  \"version\": \"v1.29.4\",\n"
                   "  \"message\": \"ok\",\n"
                   "  \"buildRootlessReady\": true\n"
                   "}\n");
  r = run({"cluster", "-o", "yaml"});
  ASSERT_TRUE(Succeeded(r));
  // YAML spells the readiness key all in lower case while JSON keeps its capitals. Anything
  // reading the output depends on these spellings, so the two must not be unified.
  EXPECT_EQ(r.out, "connected: true\nversion: v1.29.4\nmessage: ok\nbuildrootlessready: true\n");
}

TEST_F(IdentityTest, ClusterChecksTheFormatAfterTheRequest) {
  platform.json("/api/v1/cluster", "{}");
  auto r = run({"cluster", "-o", "xml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: unsupported output \"xml\"; use table, json, yaml, or name\n");
  // Unlike whoami, which refuses the format first, cluster has already sent its one request when
  // it fails.
  EXPECT_EQ(platform.count("GET", "/api/v1/cluster"), 1);
}

// ---- stats ----------------------------------------------------------------------

TEST_F(IdentityTest, StatsTableListsKnownTotalsFirst) {
  // Known keys get titles and a fixed order; unknown ones follow under their own names, sorted, so
  // alpha precedes zzz although the answer has them reversed. The footer counts rows, here 4, and
  // does not add up the values.
  platform.json("/api/v1/administration",
                R"({"zzz":1,"projects":5,"alpha":true,"tenants":2})");
  auto r = run({"stats"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out,
            "RESOURCE  COUNT\n"
            "Tenants   2\n"
            "Projects  5\n"
            "alpha     yes\n"
            "zzz       1\n"
            "\n"
            "4 total resources reported by " + platform.url() + "\n");

  // The answer is out of order to show that the row order is the command's own. 12.0 prints as 12,
  // and the footer says 5 for five rows, where the sum would be 22.
  platform.json("/api/v1/administration",
                R"({"dnsZones":3,"certificates":4,"users":12.0,"tenants":1,"projects":2})");
  r = run({"stats"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out,
            "RESOURCE           COUNT\n"
            "Tenants            1\n"
            "Platform accounts  12\n"
            "Projects           2\n"
            "Certificates       4\n"
            "DNS zones          3\n"
            "\n"
            "5 total resources reported by " + platform.url() + "\n");

  // With no totals the header and the footer still print, with the blank line between them.
  platform.json("/api/v1/administration", "{}");
  r = run({"stats"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out, "RESOURCE  COUNT\n\n0 total resources reported by " + platform.url() + "\n");
}

TEST_F(IdentityTest, StatsDocumentsAreSorted) {
  // Documents give known keys no precedence: projects sorts between alpha and zzz, and true stays
  // a boolean instead of becoming yes.
  platform.json("/api/v1/administration", R"({"zzz":1,"projects":5,"alpha":true})");
  auto r = run({"stats", "-o", "json"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out, "{\n  \"alpha\": true,\n  \"projects\": 5,\n  \"zzz\": 1\n}\n");

  r = run({"stats", "-o", "xml"});
  EXPECT_EQ(r.status, 1);
  // Requests add up over both runs: one from the JSON run, one from the refused xml run.
  EXPECT_EQ(platform.count("GET", "/api/v1/administration"), 2) << "the format is read after";
}

TEST_F(IdentityTest, StatsPassesThePlatformRefusalOn) {
  // The text under the body's error key becomes the whole error line, with no hint added as there
  // is for a 401.
  platform.on("GET", "/api/v1/administration", 403,
              R"({"error":"platform administrators only"})");
  auto r = run({"stats"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: platform administrators only\n");
}

// ---- shared ---------------------------------------------------------------------

TEST_F(IdentityTest, CommandsTakeNoArgumentsAndNeedAServer) {
  for (const char* name : {"whoami", "cluster", "stats"}) {
    auto r = run({name, "extra"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: unknown command \"extra\" for \"tessarune-cli " + std::string(name) +
                         "\"\n");
  }
  // This has to follow the first loop, since from here on the commands have no platform URL to
  // work with.
  env.erase("TESSARUNE_SERVER");
  for (const char* name : {"whoami", "cluster", "stats"}) {
    auto r = run({name});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Error: a platform URL is required; run tessarune-cli configure --server <url> "
              "--token-stdin\n");
  }
  // Nothing cleared the list, so it stands for all six runs: neither a surplus argument nor a
  // missing server gets as far as a request.
  EXPECT_TRUE(platform.requests().empty());
}

}  // namespace
