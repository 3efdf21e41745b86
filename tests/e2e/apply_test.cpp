// apply against the platform emulator: the example manifests of examples/,
// created, then applied again, then changed in a dry run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/strings.h"
#include "fixture.h"

namespace tr::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The expected error texts begin with this path too, because the client names a file or directory
// by the path it was given.
const std::string kExamples = ExamplesDir();

class ApplyE2ETest : public PlatformTest {
 protected:
  // The record of that name (or e-mail) in a collection under /api/v1.
  boost::json::value find(const std::string& path, const std::string& name) {
    // Accounts are found by their e-mail, other records by name. The first match is returned, and
    // a JSON null when there is none, which the tests check with is_null.
    for (const auto& r : ApiList(path)) {
      if (text(r, "name") == name || text(r, "email") == name) return r;
    }
    return nullptr;
  }
  Result applyExamples(std::vector<std::string> extra = {}) {
    // The order of the two -f arguments decides the order of the output: the platform documents
    // come first, then those of app. The -p project receives the app records, while the example
    // host ends up in example-project.
    std::vector<std::string> args = {"apply", "-f", kExamples + "/platform", "-f",
                                     kExamples + "/app", "-p", emulator::kSampleProject};
    args.insert(args.end(), extra.begin(), extra.end());
    return Run(args);
  }
};

TEST_F(ApplyE2ETest, ExamplesAreCreatedThenConfigured) {
  // The list is in the order the documents are applied, and the tests compare the whole output
  // with it, so a missing, extra or reordered line fails.
  const std::vector<std::string> records = {
      "tenant/example-tenant",         "user/example-user@example.com",
      "project/example-project",       "dnszone/apps.example.com",
      "podflavor/example-small",       "certificate/www.apps.example.com",
      "host/example-www",              "repository/example-repo",
      "application/example-web",       "secret/example-database"};
  auto created = applyExamples();
  ASSERT_TRUE(Succeeded(created));
  std::string want;
  for (const auto& r : records) want += r + " created\n";
  EXPECT_EQ(created.out, want);

  // What the platform now holds.
  const auto tenant = find("/tenants", "example-tenant");
  const auto project = find("/projects", "example-project");
  ASSERT_TRUE(project.is_object());
  // The project holds the identifier the platform gave the tenant, so the tenant has to exist
  // before the project is sent.
  EXPECT_EQ(text(project, "tenantID"), text(tenant, "id"));
  // Identifiers are assigned when the records are created, so the paths are built from what was
  // found.
  const std::string example = "/projects/" + text(project, "id");
  EXPECT_EQ(text(find(example + "/hosts", "example-www"), "spec.hostname"), "www.apps.example.com");
  const std::string sample = "/projects/" + ProjectID();
  const auto app = find(sample + "/applications", "example-web");
  // The application likewise stores the repository's identifier, not its name.
  EXPECT_EQ(text(app, "spec.repositoryID"), text(find(sample + "/repositories", "example-repo"), "id"));
  EXPECT_EQ(text(app, "spec.path"), "/");
  EXPECT_EQ(text(app, "spec.replicas"), "2");
  // What is compared is the list of key names, written as compact JSON; the values are not part of
  // it.
  EXPECT_EQ(text(find(sample + "/secrets", "example-database"), "spec.keys"),
            R"(["DATABASE_PASSWORD","DATABASE_USER"])");
  EXPECT_EQ(text(find("/podflavors", "example-small"), "spec.cpu"), "250m");
  EXPECT_EQ(text(find("/users", "example-user@example.com"), "platformAdmin"), "false");

  auto again = applyExamples();
  ASSERT_TRUE(Succeeded(again));
  want.clear();
  // The second run finds each record by its name and updates it, so the verb changes while the
  // order stays.
  for (const auto& r : records) want += r + " configured\n";
  EXPECT_EQ(again.out, want);
  // The two are the sample project and example-project; a second create would make it three.
  EXPECT_EQ(ApiList("/projects").size(), 2u) << "nothing was created twice";
}

// -R reads examples/ with its subdirectories; delete -f takes back what the
// same documents made, the last first.
TEST_F(ApplyE2ETest, ExamplesAreDeletedByTheirManifestsInReverseOrder) {
  // Reading the whole tree takes app before platform, so the repository leads here, unlike in the
  // test above where platform was named first.
  const std::vector<std::string> records = {
      "repository/example-repo",       "application/example-web",
      "secret/example-database",       "tenant/example-tenant",
      "user/example-user@example.com", "project/example-project",
      "dnszone/apps.example.com",      "podflavor/example-small",
      "certificate/www.apps.example.com", "host/example-www"};
  // Without -R the subdirectories are not entered, and a directory with nothing else to offer is
  // an error that lists them, not an empty success.
  auto only = Run({"apply", "-f", kExamples, "-p", emulator::kSampleProject});
  EXPECT_TRUE(FailedWith(only, kExamples + ": holds no manifest files, only the directories app, "
                                           "platform; name one, or pass -R to read them all"));
  auto created = Run({"apply", "-R", "-f", kExamples, "-p", emulator::kSampleProject});
  ASSERT_TRUE(Succeeded(created));
  std::string want;
  for (const auto& r : records) want += r + " created\n";
  EXPECT_EQ(created.out, want);

  auto deleted = Run({"delete", "-R", "-f", kExamples, "-p", emulator::kSampleProject});
  ASSERT_TRUE(Succeeded(deleted));
  want.clear();
  // Walking the list backwards expects the host before its project and the project before its
  // tenant, so nothing is removed while a later document still needs it.
  for (auto r = records.rbegin(); r != records.rend(); ++r) want += *r + " deleted\n";
  EXPECT_EQ(deleted.out, want);
  EXPECT_TRUE(find("/tenants", "example-tenant").is_null());
  EXPECT_TRUE(find("/projects/" + ProjectID() + "/applications", "example-web").is_null());

  // The host is again the first document tried. Its project went in the run before, so the error
  // is about the project and the host itself is never looked up.
  auto again = Run({"delete", "-R", "-f", kExamples, "-p", emulator::kSampleProject});
  EXPECT_TRUE(FailedWith(again, kExamples + "/platform/70-host.yaml: host \"example-www\": project "
                                            "\"example-project\" not found; run tessarune-cli get "
                                            "projects"));
  // The flag has to cover a missing project as well as a missing record, and skipped documents
  // print nothing.
  auto ignored = Run({"delete", "-R", "-f", kExamples, "-p", emulator::kSampleProject,
                      "--ignore-not-found"});
  ASSERT_TRUE(Succeeded(ignored));
  EXPECT_EQ(ignored.out, "");
}

TEST_F(ApplyE2ETest, DryRunShowsTheChangeAndLeavesThePlatformAlone) {
  // The records must exist first, so that the dry run has something to change. Clearing the log
  // afterwards keeps these creating requests out of the Writes count below.
  ASSERT_TRUE(Succeeded(Run({"apply", "-f", kExamples + "/app", "-p", emulator::kSampleProject})));
  platform->ClearRequests();
  const std::string changed =
      "apiVersion: tessarune/v1\nkind: Application\nmetadata: {name: example-web}\n"
      "spec: {replicas: 5}\n---\n"
      "kind: Secret\nmetadata: {name: example-database}\ndata: {DATABASE_PASSWORD: rotated}\n";
  auto r = Run({"apply", "-f", "-", "--dry-run", "-o", "yaml", "-p", emulator::kSampleProject},
               changed);
  ASSERT_TRUE(Succeeded(r));
  EXPECT_THAT(r.out, HasSubstr("replicas: 5\n"));
  EXPECT_THAT(r.out, HasSubstr("\n---\n"));
  // The dry run prints the key with its value masked, and the new value must not appear anywhere
  // in the output.
  EXPECT_THAT(r.out, HasSubstr("DATABASE_PASSWORD: \"****\"\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("rotated")));
  EXPECT_EQ(Writes(), 0);
  const auto app = find("/projects/" + ProjectID() + "/applications", "example-web");
  // The example manifest set 2 replicas; the 5 was shown but not stored.
  EXPECT_EQ(text(app, "spec.replicas"), "2");
}

TEST_F(ApplyE2ETest, ThePlatformsRefusalNamesTheDocumentAndStopsTheRun) {
  // The emulator accepts only its own application types.
  auto r = Run({"apply", "-f", "-", "-p", emulator::kSampleProject},
               "kind: Secret\nmetadata: {name: first}\ndata: {A: b}\n---\n"
               "kind: Application\nmetadata: {name: odd}\n"
               "spec: {repository: sample-repo, type: daemon}\n---\n"
               "kind: Secret\nmetadata: {name: third}\ndata: {A: b}\n");
  ASSERT_TRUE(Failed(r));
  EXPECT_EQ(r.out, "secret/first created\n");
  EXPECT_EQ(r.err,
            "Error: standard input: document 2 (line 5): application \"odd\": spec.type must be "
            "service or job\n");
  const std::string secrets = "/projects/" + ProjectID() + "/secrets";
  // There is no rollback: the document before the refused one stays, and the one after it is never
  // sent.
  EXPECT_TRUE(find(secrets, "first").is_object());
  EXPECT_TRUE(find(secrets, "third").is_null());
}

// What the client can tell alone stops the run before the first request:
// nothing of the good documents ahead is created either.
TEST_F(ApplyE2ETest, ADocumentThatCannotBeSentStopsTheRunBeforeAnyWrite) {
  const std::string secrets = "/projects/" + ProjectID() + "/secrets";
  const std::string good = "kind: Secret\nmetadata: {name: early}\ndata: {A: b}\n---\n";
  struct Case {
    std::string document, error;
  };
  // The first two cases parse and are refused as documents, so their errors give the document's
  // number. The last two fail while the text is read and give line and column: in "data: {A: b, A:
  // c}" the second A stands in column 14.
  const Case cases[] = {
      {"kind: Token\nmetadata: {name: ci}\n",
       "standard input: document 2 (line 5): token \"ci\": use tessarune-cli token create --name "
       "NAME so the secret is shown once"},
      {"kind: Application\nmetadata: {name: web}\nspec: {replicas: .nan}\n",
       "standard input: document 2 (line 5): application \"web\": spec.replicas: not a finite "
       "number; JSON holds no NaN or infinity"},
      {"kind: Secret\nmetadata: {name: late}\ndata: {A: \"\xff\xfe\"}\n",
       "standard input: line 7, column 11: data.A: not UTF-8 text"},
      {"kind: Secret\nmetadata: {name: late}\ndata: {A: b, A: c}\n",
       "standard input: line 7, column 14: data.A: duplicate key; the first is on line 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    platform->ClearRequests();
    // The empty string stands for a plain apply and adds no argument; a dry run has to fail with
    // the same error.
    for (const char* mode : {"", "--dry-run"}) {
      std::vector<std::string> args = {"apply", "-f", "-", "-p", emulator::kSampleProject};
      if (*mode) args.push_back(mode);
      auto r = Run(args, good + c.document);
      EXPECT_TRUE(FailedWith(r, c.error));
      EXPECT_EQ(r.out, "");
    }
    auto d = Run({"diff", "-f", "-", "-p", emulator::kSampleProject}, good + c.document);
    // Trouble is status 2 for diff, which by the custom of diff tools leaves 1 to mean that
    // differences were found.
    EXPECT_EQ(d.status, 2);
    EXPECT_EQ(d.err, "Error: " + c.error + "\n");
    // The log was cleared at the start of the case, so this covers both applies and the diff: not
    // even a read may have gone out.
    EXPECT_TRUE(platform->Requests().empty());
  }
  // This lookup sends requests itself, so it waits until the loop has finished checking the log.
  EXPECT_TRUE(find(secrets, "early").is_null());
}

}  // namespace
}  // namespace tr::testing
