/*
 * Runs the describe command against canned platform answers and compares its printed text, its
 * errors and the requests it sends. The fixture loads a small set of linked records, so a test can
 * pick one by name, identifier or another key and see related identifiers turned into names. A
 * successful run goes from the arguments through the collection lists to the printed rows, and
 * loops that check requests clear the recorded ones before each run. The last two tests call the
 * field writer and the key sorter directly, without a platform.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "base/strings.h"
#include "resource/kinds.h"
#include "render/render.h"
#include "command_test.h"

namespace tr::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Lies so far ahead that the age printed beside it is 0s, which keeps the expected output the same
// on whatever day the tests run.
const std::string kFuture = "2999-01-01T00:00:00Z";

// Builds expected times through the renderer instead of a literal, so the tests pin where a time
// appears and leave its format to render::Timestamp.
std::string stamp(const std::string& t) { return render::Timestamp(boost::json::value(t)); }

// The records refer to each other by identifier: a1 names r1, h1 and f1, which exist below, while
// a2 names r9, h9 and f9, which do not. Changing an identifier here can move a record from the
// resolved case to the unresolved one.
class DescribeTest : public ProjectTest {
 protected:
  DescribeTest() {
    // The first record lists env as B then A so that sorted output can be told from stored order.
    // The second leaves out kind, tenant and creation time, and its status is a string instead of
    // an object.
    platform.json(shopPath("applications"),
                  R"([{"id":"a1","name":"web","kind":"Application","tenantID":"t1","createdAt":")" +
                      kFuture +
                      R"(","spec":{"type":"container","repositoryID":"r1","hostID":"h1","podFlavorID":"f1","path":"/","env":{"B":"2","A":"1"},"replicas":2},"status":{"phase":"Running","message":"all replicas ready"}},)"
                      R"({"id":"a2","name":"api","spec":{"type":"container","repositoryID":"r9","hostID":"h9","podFlavorID":"f9"},"status":"odd"}])");
    platform.json(shopPath("repositories"),
                  R"([{"id":"r1","name":"shop-src","spec":{"provider":"git"}}])");
    platform.json(shopPath("hosts"), R"([{"id":"h1","name":"www"}])");
    platform.json(api("/podflavors"), R"([{"id":"f1","name":"small"}])");
    // b2 has no name and its applicationID zz matches no application, which covers lookup by
    // identifier and the dash for an unresolved link.
    platform.json(shopPath("builds"),
                  R"([{"id":"b1","name":"web-7","spec":{"applicationID":"a1"}},)"
                  R"({"id":"b2","spec":{"applicationID":"zz"},"spec2":1}])");
    platform.json(shopPath("releases"),
                  R"([{"id":"e1","name":"web-r2","spec":{"applicationID":"a1","rollbackOf":"web-r1","approved":true}}])");
    platform.json(api("/dnszones"), R"([{"id":"z1","zone":"shop.test","spec":{}}])");
  }
};

// Compares the whole output because each section pads to its own longest label. After the indent,
// "Identifier:" takes 11 columns plus two spaces, so the first values start after 13; under Spec
// "repositoryID:" takes 13, so they start after 15. Related identifiers become names in the rows
// but stay raw under Spec.
TEST_F(DescribeTest, ApplicationWithEveryRow) {
  auto r = run({"describe", "application", "web"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out,
            "  Name:        web\n"
            "  Kind:        Application\n"
            "  Identifier:  a1\n"
            "  Project:     shop\n"
            "  Tenant:      t1\n"
            "  Created:     " + stamp(kFuture) + " (0s)\n"
            "  Phase:       Running\n"
            "  Message:     all replicas ready\n"
            "  Type:        container\n"
            "  Repository:  shop-src\n"
            "  Host:        www\n"
            "  Pod flavor:  small\n"
            "  Path:        /\n"
            "\n"
            "Spec:\n"
            "  env:           {\"A\":\"1\",\"B\":\"2\"}\n"
            "  hostID:        h1\n"
            "  path:          /\n"
            "  podFlavorID:   f1\n"
            "  replicas:      2\n"
            "  repositoryID:  r1\n"
            "  type:          container\n"
            "\n"
            "Status:\n"
            "  message:  all replicas ready\n"
            "  phase:    Running\n");
  EXPECT_EQ(r.err, "");
  // The project list once, the record, and one list per related collection.
  EXPECT_TRUE(SameRequests(sent(), {"GET " + api("/projects"), "GET " + shopPath("applications"),
                                    "GET " + shopPath("repositories"), "GET " + shopPath("hosts"),
                                    "GET " + api("/podflavors")}));
}

// A slash joins kind and name into one argument. Tenant and Path drop out when absent, while Kind
// and Created keep their place with a dash. The string status yields no Phase, no Message and no
// Status section.
TEST_F(DescribeTest, UnknownRelatedNames) {
  auto r = run({"describe", "applications/api"});
  ASSERT_TRUE(Succeeded(r));
  // No Repository row when its name is unknown; Host and Pod flavor show "-".
  EXPECT_EQ(r.out,
            "  Name:        api\n"
            "  Kind:        -\n"
            "  Identifier:  a2\n"
            "  Project:     shop\n"
            "  Created:     - ()\n"
            "  Type:        container\n"
            "  Host:        -\n"
            "  Pod flavor:  -\n"
            "\n"
            "Spec:\n"
            "  hostID:        h9\n"
            "  podFlavorID:   f9\n"
            "  repositoryID:  r9\n"
            "  type:          container\n");
}

// Each expected text is a run of adjacent rows, so it pins their order and padding but not the
// rows around it. WEB-R2 finds web-r2, so case does not matter in a name, and the webhook path
// ends in the repository's identifier r1, not its name.
TEST_F(DescribeTest, KindSpecificRows) {
  struct Case {
    std::vector<std::string> args;
    std::string rows;
  };
  const std::vector<Case> cases = {
      {{"describe", "build", "web-7"},
       "  Application:  web\n  Logs:         tessarune-cli logs web-7\n"},
      // Found by identifier; without a name the command ends after the blank.
      {{"describe", "build", "b2"}, "  Application:  -\n  Logs:         tessarune-cli logs \n"},
      {{"describe", "release", "WEB-R2"}, "  Application:  web\n  Rollback of:  web-r1\n"},
      {{"describe", "repo", "shop-src"},
       "  Provider:      git\n  Webhook path:  /api/v1/webhooks/r1\n"},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    ASSERT_TRUE(Succeeded(r));
    EXPECT_THAT(r.out, HasSubstr(c.rows)) << Join(c.args, " ");
  }
}

TEST_F(DescribeTest, AccountsAndTokensShowWhoTheyAre) {
  platform.json(shopPath("members"),
                R"([{"id":"u1","email":"dev@shop.test","role":"developer","kind":"Member"}])");
  platform.json(api("/users"), R"([{"id":"u1","email":"dev@shop.test","platformAdmin":false},)"
                               R"({"id":"u2","email":"root@shop.test","platformAdmin":true}])");
  platform.json(api("/tokens"),
                R"([{"id":"k1","name":"ci","prefix":"tsr_ab12","lastUsedAt":")" + kFuture +
                    R"(","expiresAt":")" + kFuture + R"("},{"id":"k2","name":"laptop","prefix":"tsr_cd"}])");
  struct Case {
    std::vector<std::string> args;
    std::string out;
    // Compared in full and in order. A member belongs to a project, so the project list is read
    // first; accounts and tokens need a single list.
    std::vector<std::string> requests;
  };
  const std::vector<Case> cases = {
      {{"describe", "member", "DEV@shop.test"},
       "  Name:        -\n  Kind:        Member\n  Identifier:  u1\n  Project:     shop\n"
       "  Created:     - ()\n  Email:       dev@shop.test\n  Role:        developer\n",
       {"GET " + api("/projects"), "GET " + shopPath("members")}},
      {{"describe", "accounts", "root@shop.test"},
       "  Name:            -\n  Kind:            -\n  Identifier:      u2\n  Created:         - ()\n"
       "  Email:           root@shop.test\n  Platform admin:  yes\n",
       {"GET " + api("/users")}},
      {{"describe", "user/u1"}, "  Platform admin:  no\n", {"GET " + api("/users")}},
      {{"describe", "token", "tsr_AB12"},
       "  Name:        ci\n  Kind:        -\n  Identifier:  k1\n  Created:     - ()\n"
       "  Prefix:      tsr_ab12\n  Last used:   " + stamp(kFuture) + "\n  Expires:     " +
           stamp(kFuture) + "\n",
       {"GET " + api("/tokens")}},
      // Never used, never expiring.
      {{"describe", "tokens", "laptop"}, "  Last used:   -\n  Expires:     never\n",
       {"GET " + api("/tokens")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Join(c.args, " "));
    // Drops the requests of the previous case so that the exact comparison sees this run alone.
    // The canned answers must survive, since the following cases still read them.
    platform.clear();
    auto r = run(c.args);
    ASSERT_TRUE(Succeeded(r));
    EXPECT_THAT(r.out, HasSubstr(c.out));
    EXPECT_EQ(sent(), c.requests);
  }
}

// Name stays a dash although the record holds shop.test under zone, so that field is no fallback
// for a missing name.
TEST_F(DescribeTest, PlatformRecordWithoutNameOrTimes) {
  auto r = run({"describe", "zone", "z1"});
  ASSERT_TRUE(Succeeded(r));
  // No Project row, and an empty spec prints no heading.
  EXPECT_EQ(r.out,
            "  Name:        -\n"
            "  Kind:        -\n"
            "  Identifier:  z1\n"
            "  Created:     - ()\n");
  EXPECT_THAT(sent(), ::testing::ElementsAre("GET " + api("/dnszones")));
}

TEST_F(DescribeTest, DocumentFormatsPrintTheWholeRecord) {
  auto json = run({"describe", "application", "web", "-o", "json"});
  ASSERT_TRUE(Succeeded(json));
  auto v = boost::json::parse(json.out);
  ASSERT_TRUE(v.is_object()) << json.out;
  EXPECT_EQ(tr::render::Field(v.as_object(), "status.message"), "all replicas ready");
  // The record stores B before A, so this also pins that nested keys come out sorted.
  EXPECT_EQ(tr::render::Field(v.as_object(), "spec.env"), R"({"A":"1","B":"2"})");

  auto y = run({"describe", "application", "web", "-o", "yaml"});
  ASSERT_TRUE(Succeeded(y));
  EXPECT_THAT(y.out, HasSubstr("name: web\n"));
  EXPECT_THAT(y.out, HasSubstr("kind: Application\n"));
  // Identifier is a label of the table rows; the YAML has the record's own keys instead.
  EXPECT_THAT(y.out, Not(HasSubstr("Identifier")));
  // -o name: the record's kind/name line, as get prints it.
  auto n = run({"describe", "application", "web", "-o", "name"});
  ASSERT_TRUE(Succeeded(n));
  // The prefix is the singular kind in lower case, not the record's own text "Application".
  EXPECT_EQ(n.out, "application/web\n");
}

TEST_F(DescribeTest, Failures) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
    // Tells whether the failure comes before the platform is asked. Wrong argument counts, a
    // missing name and an unknown kind are refused up front. A record that is not found and a bad
    // -o value are reported only after a read, and an empty name counts as given, so it fails in
    // the lookup too.
    bool requests;
  };
  const std::vector<Case> cases = {
      {{"describe"}, "accepts between 1 and 2 arg(s), received 0", false},
      {{"describe", "app", "web", "api"}, "accepts between 1 and 2 arg(s), received 3", false},
      {{"describe", "applications"}, "describe needs exactly one resource name", false},
      {{"describe", "applications/web", "api"}, "describe needs exactly one resource name",
       false},
      {{"describe", "gadget", "web"},
       "unknown resource \"gadget\"; try one of: projects, members, applications, repositories, "
       "secrets, hosts, builds, releases, tenants, users, certificates, dnszones, podflavors, "
       "tokens",
       false},
      {{"describe", "app", "gone"}, "application \"gone\" not found in project \"" + kShop + "\"",
       true},
      {{"describe", "app", ""}, "application \"\" not found in project \"" + kShop + "\"", true},
      {{"describe", "zone", "other.test"}, "dnszone \"other.test\" not found", true},
      {{"describe", "app", "web", "-o", "xml"},
       "unsupported output \"xml\"; use table, json, yaml, or name", true},
  };
  for (const auto& c : cases) {
    platform.clear();
    auto r = run(c.args);
    EXPECT_EQ(r.status, 1) << Join(c.args, " ");
    EXPECT_EQ(r.out, "") << Join(c.args, " ");
    EXPECT_EQ(r.err, "Error: " + c.err + "\n") << Join(c.args, " ");
    EXPECT_EQ(!platform.requests().empty(), c.requests) << Join(c.args, " ");
  }
}

// The widest label, "Longer:", takes 7 columns plus two spaces, so values start after 9. "Größe"
// has 5 characters but 7 bytes in UTF-8; counting bytes would make it the widest and shift every
// value. An empty value becomes a dash, but one made of blanks is kept as it is.
TEST(WriteFieldsTest, AlignsEachCallOnItsOwnWidestLabel) {
  std::ostringstream out;
  cmd::writeFields(out, {{"A", "1"}, {"Longer", ""}, {"Blank", "  "}, {"Größe", "x"}});
  EXPECT_EQ(out.str(),
            "  A:       1\n"
            "  Longer:  -\n"
            "  Blank:     \n"
            "  Größe:   x\n");
  std::ostringstream none;
  cmd::writeFields(none, {});
  EXPECT_EQ(none.str(), "");
}

// Byte order puts "Name" before "id" because capitals sort first. Booleans become yes or no even
// inside a list, null becomes empty text, list items are joined with commas, and a nested object
// is written as JSON with its own keys sorted.
TEST(SortedPairsTest, KeysInByteOrderValuesAsText) {
  auto o = boost::json::parse(
               R"({"name":"n","Name":"N","id":1.5,"on":true,"nil":null,"list":["a",1,false],"nested":{"z":1,"a":[2]}})")
               .as_object();
  std::vector<std::string> rows;
  for (const auto& [k, v] : cmd::sortedPairs(o)) rows.push_back(k + "=" + v);
  EXPECT_EQ(Join(rows, " "),
            R"(Name=N id=1.5 list=a,1,no name=n nested={"a":[2],"z":1} nil= on=yes)");
}

}  // namespace
}  // namespace tr::testing
