// diff: what apply would change, with apply's reads and no write; its exit
// statuses; secret material masked on both sides.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/strings.h"
#include "resource/kinds.h"
#include "resource/compare.h"
#include "command_test.h"

namespace tr::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

namespace json = boost::json;

// The canned lists play the stored state that a manifest is compared with, so the expected signs
// and exit statuses below depend on the exact values and JSON types given here.
class DiffTest : public ProjectTest {
 protected:
  DiffTest() {
    // The port is a number and neither path nor exposed is stored, which is what lets a quoted
    // port and those two keys show up as changes.
    platform.json(shopPath("applications"),
                  R"([{"id":"a1","name":"web","kind":"Application","status":{"phase":"Running"},)"
                  R"("spec":{"repositoryID":"r1","type":"service","port":8080,"replicas":1}}])");
    platform.json(shopPath("repositories"),
                  R"([{"id":"r1","name":"src","spec":{"url":"https://git.test/o/src"}}])");
    // "env" shows its keys only, as the platform does; "shown" comes from a
    // platform that returns the values themselves.
    platform.json(shopPath("secrets"),
                  R"([{"id":"s1","name":"env","spec":{"type":"line","confidential":true,"keys":["A"]}},)"
                  R"({"id":"s2","name":"shown","spec":{"type":"line","confidential":true,"keys":["A"]},)"
                  R"("values":{"A":"old-secret"}}])");
    // With no hosts stored, a host in a manifest counts as new.
    platform.json(shopPath("hosts"), "[]");
    // hasCertificate says that material exists without showing it, so a manifest's certificate and
    // key have nothing to be compared with.
    platform.json(api("/certificates"),
                  R"([{"id":"c1","name":"shop.test","spec":{"domain":"shop.test","hasCertificate":true}}])");
  }

  // Each call overwrites the same manifest.yaml, so a test can call it repeatedly and still know
  // the path that messages start with.
  Result diff(const std::string& manifest, std::vector<std::string> extra = {}) {
    WriteFile(home.file("manifest.yaml"), manifest);
    std::vector<std::string> args = {"diff", "-f", home.file("manifest.yaml")};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args);
  }

  // Nothing but reads reached the platform.
  ::testing::AssertionResult onlyReads() const {
    // The first request that is not a GET becomes the failure message. The loop covers everything
    // recorded since the last clear and also passes when nothing was sent.
    for (const std::string& line : sent()) {
      if (!StartsWith(line, "GET ")) return ::testing::AssertionFailure() << line;
    }
    return ::testing::AssertionSuccess();
  }
};

// Status 0 goes with empty output and 1 with at least one change. The repository name src is
// resolved to r1 before comparing, so it shows no change. Defaults such as strategy appear only
// for a record that is not stored, and path "/" joins in once exposed is set. A1 is new although
// a1 is an identifier, since only names are matched.
TEST_F(DiffTest, PrintsTheChangesOfEachDocumentAndExitsOneWhenAnyWould) {
  struct Case {
    const char* name;
    std::string manifest;
    int status;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"unchanged application", "kind: Application\nmetadata: {name: web}\nspec: {repository: src, port: 8080}\n",
       0, ""},
      {"changed keys only, typed values",
       "kind: Application\nmetadata: {name: web}\nspec: {replicas: 3, port: '8080', exposed: true}\n", 1,
       "--- application/web (stored)\n"
       "+++ application/web (after apply)\n"
       "+spec.exposed: true\n"
       "+spec.path: \"/\"\n"
       "-spec.port: 8080\n"
       "+spec.port: \"8080\"\n"
       "-spec.replicas: 1\n"
       "+spec.replicas: 3\n"},
      {"new record wholly added, secret values masked",
       "kind: Secret\nmetadata: {name: api-keys}\ndata: {TOKEN: hunter2}\n", 1,
       "--- secret/api-keys (not stored)\n"
       "+++ secret/api-keys (after apply)\n"
       "+name: \"api-keys\"\n"
       "+spec.confidential: true\n"
       "+spec.keys: [\"TOKEN\"]\n"
       "+spec.type: \"line\"\n"
       "+values.TOKEN: ****\n"},
      {"a secret value that the platform shows and that changes",
       "kind: Secret\nmetadata: {name: shown}\ndata: {A: new-secret}\n", 1,
       "--- secret/shown (stored)\n"
       "+++ secret/shown (after apply)\n"
       "+values.A: **** (value changes)\n"},
      {"the names of secret values, which the platform lists",
       "kind: Secret\nmetadata: {name: env}\ndata: {B: new-secret}\n", 1,
       "--- secret/env (stored)\n"
       "+++ secret/env (after apply)\n"
       "-spec.keys: [\"A\"]\n"
       "+spec.keys: [\"B\"]\n"},
      {"a secret value that the platform shows, the same", "kind: Secret\nmetadata: {name: shown}\ndata: {A: old-secret}\n",
       0, ""},
      {"a name that is another record's identifier names a record not stored",
       "kind: Application\nmetadata: {name: A1}\nspec: {repository: src}\n", 1,
       "--- application/A1 (not stored)\n"
       "+++ application/A1 (after apply)\n"
       "+name: \"A1\"\n"
       "+spec.branchRegex: \".*\"\n"
       "+spec.dockerfile: \"Dockerfile\"\n"
       "+spec.port: 8080\n"
       "+spec.replicas: 1\n"
       "+spec.repositoryID: \"r1\"\n"
       "+spec.strategy: \"rolling\"\n"
       "+spec.tagRegex: \"^v[0-9].*\"\n"
       "+spec.type: \"service\"\n"},
      {"certificate domain kept under spec, key material not returned",
       "kind: Certificate\nmetadata: {name: shop.test}\nspec: {domain: shop.test}\n"
       "credentials: {certificate: PEM-CERT, privateKey: PEM-KEY}\n",
       0, ""},
  };
  for (const Case& c : cases) {
    // Without this, onlyReads would also judge the requests of earlier cases.
    platform.clear();
    auto r = diff(c.manifest);
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_TRUE(onlyReads()) << c.name;
    // Searches both streams, because a note or an error could leak a value just as the diff itself
    // could.
    for (const char* secret : {"hunter2", "old-secret", "new-secret", "PEM-KEY"}) {
      EXPECT_THAT(r.out + r.err, Not(HasSubstr(secret))) << c.name;
    }
  }
}

// The manifest leaves out port and replicas, yet the status is 0: a key that is not given keeps
// its stored value instead of counting as removed. The repository list is read only to turn src
// into r1.
TEST_F(DiffTest, MakesTheReadsOfApply) {
  auto r = diff("kind: Application\nmetadata: {name: web}\nspec: {repository: src}\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(SameRequests(sent(), {"GET " + api("/projects"), "GET " + shopPath("applications"),
                                    "GET " + shopPath("repositories")}));
}

// The key name A matches the stored list, so nothing comparable differs and the status is 0 even
// though the value may be new. The note on the error stream is the only hint of that.
TEST_F(DiffTest, WriteOnlyMaterialTheRecordDoesNotShowIsNotedNotCompared) {
  auto r = diff("kind: Secret\nmetadata: {name: env}\ndata: {A: fresh}\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Note: secret/env: values not compared: the platform never returns it\n");
}

// Keys nothing reads are warned about before the changes; --strict makes the
// first of them a failure (status 2) before any request.
TEST_F(DiffTest, UnknownKeysAreWarnedAboutOrRefusedWithStrict) {
  // Both keys are misspelled, but only spec.replicsa reaches the changes, since unknown spec keys
  // are passed on in the body. That one added line is what makes the status 1.
  const std::string manifest =
      "kind: Application\nmetadata: {name: web, projet: shop}\nspec: {replicsa: 2}\n";
  auto r = diff(manifest);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "--- application/web (stored)\n"
            "+++ application/web (after apply)\n"
            "+spec.replicsa: 2\n");
  const std::string file = home.file("manifest.yaml") + ": ";
  EXPECT_EQ(r.err,
            "Warning: " + file +
                "application/web: metadata.projet is not a known key; did you mean project?\n"
                "Warning: " + file +
                "application/web: spec.replicsa is not a known key; did you mean replicas?\n");
  EXPECT_TRUE(onlyReads());

  // Needed for the check below that the strict run sent nothing, as the first run has already
  // recorded its reads.
  platform.clear();
  auto strict = diff(manifest, {"--strict"});
  EXPECT_EQ(strict.status, 2);
  EXPECT_EQ(strict.err, "Error: " + file +
                            "application/web: metadata.projet is not a known key; did you "
                            "mean project?\n");
  EXPECT_TRUE(sent().empty());

  // Strict mode by itself does not alter the result: with known keys and the stored replica count
  // of 1, the status is 0.
  auto clean = diff("kind: Application\nmetadata: {name: web}\nspec: {replicas: 1}\n", {"--strict"});
  EXPECT_EQ(clean.status, 0);
  EXPECT_EQ(clean.err, "");
}

TEST_F(DiffTest, DataFormatsListTheChanges) {
  // Each document is compared with the stored record, not with the outcome of the one before it.
  // The second asks for 1 replica, which is what is stored, so it is unchanged although the first
  // asks for 2. One changed document is enough for status 1.
  const std::string manifests =
      "kind: Application\nmetadata: {name: web}\nspec: {replicas: 2}\n---\n"
      "kind: Application\nmetadata: {name: web}\nspec: {replicas: 1}\n---\n"
      "kind: Host\nmetadata: {name: www}\n";
  auto r = diff(manifests, {"-o", "json"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(json::parse(r.out), json::parse(R"([
    {"kind":"application","name":"web","action":"configured","changes":["spec.replicas"]},
    {"kind":"application","name":"web","action":"unchanged","changes":[]},
    {"kind":"host","name":"www","action":"created","changes":["name","spec.hostname"]}])"));

  // Unchanged documents are left out, so web appears once although two documents name it.
  r = diff(manifests, {"-o", "name"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "application/web\nhost/www\n");

  // A filter works without -o and prints strings without quotes. The raw string needs its jq
  // delimiter because the filter itself contains a parenthesis followed by a quote, which would
  // end a plain one.
  r = diff(manifests, {"--jq", R"jq(.[] | select(.action != "unchanged") | "\(.kind)/\(.name)")jq"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "application/web\nhost/www\n");
}

TEST_F(DiffTest, FailuresExitTwo) {
  // Replaces the empty host list from the fixture, and the text under "error" becomes the end of
  // the message.
  platform.on("GET", shopPath("hosts"), 500, R"({"error":"database is down"})");
  WriteFile(home.file("empty.yaml"), "# nothing\n");
  WriteFile(home.file("host.yaml"), "kind: Host\nmetadata: {name: www}\n");
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"diff", "-f", home.file("host.yaml")},
       home.file("host.yaml") + ": host \"www\": database is down"},
      {{"diff", "-f", home.file("empty.yaml")},
       "no documents found; every file needs a kind and metadata.name"},
      {{"diff", "-f", home.file("host.yaml"), "--bogus"}, "unknown flag: --bogus"},
      {{"diff", "-f", home.file("host.yaml"), "-o", "yaml", "--jq", "."},
       "--jq filters JSON output; use -o json or leave -o out"},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    // Status 1 already means that changes were found, so failures need a status of their own,
    // including bad flags that stop the command early.
    EXPECT_EQ(r.status, 2) << c.error;
    EXPECT_EQ(r.err, "Error: " + c.error + "\n");
  }
  // Every other command keeps status 1 for its failures.
  EXPECT_TRUE(FailedWith(run({"apply", "-f", home.file("host.yaml")}),
                         home.file("host.yaml") + ": host \"www\": database is down"));
}

// Numbers are compared by value, so 8080 and 8080.0 are equal while 1 and 1.5 are not. An array is
// a single value: one changed entry in env reports both arrays in full. An empty object has no
// members to walk, so spec.new must be reported itself.
TEST(DiffCompare, WalksObjectsAndComparesEverythingElseWhole) {
  const json::object before = json::parse(
      R"({"name":"web","spec":{"port":8080,"ratio":1,"env":[{"name":"A","value":"1"}],"gone":"x"},)"
      R"("password":"old"})").as_object();
  const json::object after = json::parse(
      R"({"name":"web","spec":{"port":8080.0,"ratio":1.5,"env":[{"name":"A","value":"2"}],"new":{}},)"
      R"("password":"new"})").as_object();
  std::vector<std::string> lines;
  for (const cmd::Change& c : cmd::compare(before, after)) {
    // A bare dash marks a side that lacks the path. It cannot be confused with a stored string,
    // which is serialized with quotes.
    lines.push_back(c.path + (c.hidden ? " hidden" : "") + " " +
                    (c.before ? json::serialize(*c.before) : "-") + " " +
                    (c.after ? json::serialize(*c.after) : "-"));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"(password hidden "****" "****")",
                       R"(spec.env [{"name":"A","value":"1"}] [{"name":"A","value":"2"}])",
                       R"(spec.gone "x" -)",
                       R"(spec.new - {})",
                       R"(spec.ratio 1 1.5E0)",
                   }));
}

// The flat domain in the body lands under spec, where the record keeps it, while hasCertificate
// and status carry over from the stored record because the body does not mention them.
TEST(DiffRecordAfter, PutsTheBodyOverTheStoredRecord) {
  const cmd::Kind& certificates = cmd::mustKind("certificates");
  const json::object stored =
      json::parse(R"({"id":"c1","name":"a.test","spec":{"domain":"a.test","hasCertificate":true},)"
                  R"("status":{"phase":"Ready"}})").as_object();
  const json::object body =
      json::parse(R"({"id":"c1","name":"b.test","domain":"b.test","privateKey":"K"})").as_object();
  std::vector<std::string> skipped;
  EXPECT_EQ(cmd::recordAfter(certificates, &stored, body, &skipped),
            json::parse(R"({"id":"c1","name":"b.test","spec":{"domain":"b.test","hasCertificate":true},)"
                        R"("status":{"phase":"Ready"}})"));
  // The stored record does not show privateKey, so the key is left out of the result and named
  // here instead of looking like an addition.
  EXPECT_EQ(skipped, std::vector<std::string>{"privateKey"});

  // The entry from the first call must go, or the final check for an empty list could fail because
  // of it.
  skipped.clear();
  // With no stored record there is nothing to hide a difference from: privateKey stays in the
  // result, nothing is skipped, and the body's id is dropped.
  EXPECT_EQ(cmd::recordAfter(certificates, nullptr, body, &skipped),
            json::parse(R"({"name":"b.test","spec":{"domain":"b.test"},"privateKey":"K"})"));
  EXPECT_TRUE(skipped.empty());
}

}  // namespace
}  // namespace tr::testing
