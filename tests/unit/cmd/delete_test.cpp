/*
 * Runs the delete command against a scripted platform and checks three things for each run: what
 * it prints, its exit status and the requests it sends. A fixture gives the project three
 * applications with accepted deletions, and a derived one adds a secret and a pod flavor. A test
 * registers its answers, clears the recorded requests, runs the command line and compares the
 * record. Answers stay registered through a clear, and a later answer for the same method and path
 * replaces the earlier one. The tests go from single names to KIND/NAME words to manifests.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "base/strings.h"
#include "command_test.h"
#include "test_support.h"

namespace tr::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class DeleteTest : public ProjectTest {
 protected:
  // The list is fixed text, so a deleted application is still in it when the list is read again.
  // Tests that delete several names therefore check the requests and not a shrinking list.
  DeleteTest() {
    platform.json(shopPath("applications"),
                  R"([{"id":"a1","name":"web"},{"id":"a2","name":"api"},{"id":"a3","name":"worker"}])");
    // Each identifier gets an accepted deletion with an empty body. A test that wants a refusal
    // registers the same path again with another status.
    for (const char* id : {"a1", "a2", "a3"}) {
      platform.on("DELETE", shopPath("applications") + "/" + id, 204, "");
    }
  }
};

// Takes one row per kind and fixes the whole exchange: the project lookup where the kind needs
// one, the read of the list, then the deletion. The rows also vary the kind word (singular,
// plural, short form) and the way a record is matched.
TEST_F(DeleteTest, SendsTheRequestOfEachKind) {
  struct Case {
    const char* word;
    // An empty list means the answer registered by the fixtures stays in force for listPath.
    std::string listPath, list, name;
    std::string request;  // "DELETE path [body]"
    std::string line;
  };
  // Two request shapes occur. Projects, applications, repositories, secrets and hosts put the
  // identifier in the path. The other kinds send DELETE to the path of the list with the
  // identifier in a JSON body, which is userID for members and id for the rest. Matching ignores
  // case ("SHOP", "Acme") and also accepts an identifier ("r1") or a token's prefix ("tsr_AB").
  const std::vector<Case> cases = {
      {"projects", api("/projects"), "", "SHOP", "DELETE " + api("/projects/" + kShop),
       "project/shop deleted"},
      {"membership", shopPath("members"), R"([{"id":"u1","email":"dev@shop.test"}])",
       "DEV@shop.test", "DELETE " + shopPath("members") + R"( {"userID":"u1"})",
       "member/dev@shop.test deleted"},
      {"app", shopPath("applications"), "", "api", "DELETE " + shopPath("applications/a2"),
       "application/api deleted"},
      {"repositories", shopPath("repositories"), R"([{"id":"r1","name":"src"}])", "r1",
       "DELETE " + shopPath("repositories/r1"), "repository/src deleted"},
      {"secret", shopPath("secrets"), R"([{"id":"s1","name":"env"}])", "env",
       "DELETE " + shopPath("secrets/s1"), "secret/env deleted"},
      {"hosts", shopPath("hosts"), R"([{"id":"h1","name":"www"}])", "www",
       "DELETE " + shopPath("hosts/h1"), "host/www deleted"},
      {"tenant", api("/tenants"), R"([{"id":"t1","name":"acme"}])", "Acme",
       "DELETE " + api("/tenants") + R"( {"id":"t1"})", "tenant/acme deleted"},
      {"account", api("/users"), R"([{"id":"u7","email":"root@acme.test"}])", "root@acme.test",
       "DELETE " + api("/users") + R"( {"id":"u7"})", "user/root@acme.test deleted"},
      {"cert", api("/certificates"), R"([{"id":"c1","name":"shop.test"}])", "shop.test",
       "DELETE " + api("/certificates") + R"( {"id":"c1"})", "certificate/shop.test deleted"},
      {"dnszones", api("/dnszones"), R"([{"id":"z1","name":"shop.test"}])", "shop.test",
       "DELETE " + api("/dnszones") + R"( {"id":"z1"})", "dnszone/shop.test deleted"},
      {"flavor", api("/podflavors"), R"([{"id":"f1","name":"small"}])", "small",
       "DELETE " + api("/podflavors") + R"( {"id":"f1"})", "podflavor/small deleted"},
      {"tokens", api("/tokens"), R"([{"id":"k1","name":"ci","prefix":"tsr_ab"}])", "tsr_AB",
       "DELETE " + api("/tokens") + R"( {"id":"k1"})", "token/ci deleted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    if (!c.list.empty()) platform.json(c.listPath, c.list);
    // Cuts the path out of the request text. "DELETE " has 7 characters, so for "DELETE /x {}" the
    // next blank is at 9 and 9 - 7 = 2 characters give "/x". Without a body find returns npos, and
    // the huge count left after subtracting 7 makes substr run to the end.
    const std::string deletePath = c.request.substr(7, c.request.find(' ', 7) - 7);
    platform.on("DELETE", deletePath, 204, "");
    // Drops the requests of the row before, since sent() is compared as a whole below.
    platform.clear();
    auto r = run({"delete", c.word, c.name});
    ASSERT_TRUE(Succeeded(r));
    EXPECT_EQ(r.out, c.line + "\n");
    EXPECT_EQ(r.err, "");
    std::vector<std::string> want;
    // The trailing slash tells the kinds apart: only lists inside a project start with
    // "/projects/" under the API root, and these need the project's name resolved first. The list
    // of projects itself has no such slash, so its row expects a single GET.
    if (StartsWith(c.listPath, api("/projects/"))) want.push_back("GET " + api("/projects"));
    want.push_back("GET " + c.listPath);
    want.push_back(c.request);
    EXPECT_EQ(sent(), want);
  }
}

// The application list is read again before the second name, while the project is resolved once.
// The bare word "worker" takes its kind from "applications/web".
TEST_F(DeleteTest, EveryNameIsLookedUpAfresh) {
  auto r = run({"delete", "applications/web", "worker"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out, "application/web deleted\napplication/worker deleted\n");
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        "GET " + api("/projects"), "GET " + shopPath("applications"),
                        "DELETE " + shopPath("applications/a1"), "GET " + shopPath("applications"),
                        "DELETE " + shopPath("applications/a3")}));
}

TEST_F(DeleteTest, IdentifiersFromAnswersStayOneSegmentOfThePath) {
  // An answer cannot steer the request (and the token) to another resource,
  // nor cut its path with a query or a fragment.
  platform.json(shopPath("applications"),
                R"([{"id":"../../../tenants/t1","name":"climb"},{"id":"x?y#z","name":"cut"}])");
  // Each slash of the identifier becomes %2F, so "../../../tenants/t1" stays one path segment that
  // no server or client can resolve upwards. The dots need no encoding once the slashes are gone.
  const std::string climb = shopPath("applications/..%2F..%2F..%2Ftenants%2Ft1");
  // A raw "?" would start a query and a raw "#" a fragment, and the request would then address "x"
  // alone.
  const std::string cut = shopPath("applications/x%3Fy%23z");
  platform.on("DELETE", climb, 204, "");
  platform.on("DELETE", cut, 204, "");
  auto r = run({"delete", "applications", "climb", "cut"});
  ASSERT_TRUE(Succeeded(r));
  // Counting on the encoded paths is the real check: a request sent to the plain form would be
  // recorded under another path and leave the count at 0.
  EXPECT_EQ(platform.count("DELETE", climb), 1);
  EXPECT_EQ(platform.count("DELETE", cut), 1);
}

// Names are handled one at a time, so deletions made before the failure stand and are confirmed on
// standard output, and the names after it are not tried.
TEST_F(DeleteTest, StopsAtTheFirstNameThatFails) {
  struct Case {
    std::vector<std::string> args;
    // The last field holds the deletions that were sent, joined by ";", and this includes one the
    // platform refused. It is empty where the command stopped at the lookup.
    std::string out, err, deleted;
  };
  // Replaces the fixture's 204 for api, so the row "api worker" ends on the platform's own message
  // and worker is never asked for.
  platform.on("DELETE", shopPath("applications/a2"), 403,
              R"({"error":"only developers may delete applications"})");
  platform.on("DELETE", api("/projects/" + kShop), 204, "");
  // In the first row "shop" and "SHOP" name the same project. The scripted list would still show
  // it, so the second lookup fails only because the command leaves out what it has just deleted.
  const std::vector<Case> cases = {
      // What the run deleted is gone from what it read before.
      {{"delete", "projects", "shop", "SHOP"}, "project/shop deleted\n",
       "project \"SHOP\" not found", "DELETE " + api("/projects/" + kShop)},
      {{"delete", "applications", "web", "gone", "worker"},
       "application/web deleted\n",
       "application \"gone\" not found in project \"" + kShop + "\"",
       "DELETE " + shopPath("applications/a1")},
      {{"delete", "applications", "api", "worker"}, "",
       "only developers may delete applications", "DELETE " + shopPath("applications/a2")},
      // An empty name matches no record, so nothing is deleted.
      {{"delete", "applications", ""}, "",
       "application \"\" not found in project \"" + kShop + "\"", ""},
      {{"delete", "applications/", "web"}, "",
       "application \"\" not found in project \"" + kShop + "\"", ""},
  };
  for (const auto& c : cases) {
    platform.clear();
    auto r = run(c.args);
    EXPECT_EQ(r.status, 1) << Join(c.args, " ");
    EXPECT_EQ(r.out, c.out) << Join(c.args, " ");
    EXPECT_EQ(r.err, "Error: " + c.err + "\n") << Join(c.args, " ");
    std::vector<std::string> deletes;
    for (const auto& q : platform.requests()) {
      // Bodies are left out here, unlike in sent(), since the kinds in these rows carry the
      // identifier in the path.
      if (q.method == "DELETE") deletes.push_back(q.method + " " + q.path);
    }
    EXPECT_EQ(Join(deletes, ";"), c.deleted) << Join(c.args, " ");
  }
}

// Mistakes that can be seen in the words alone are reported before the connection settings are
// needed.
TEST_F(DeleteTest, RefusalsBeforeAnyRequest) {
  // With no server and no token, a command that looked for its settings first would fail with a
  // different message, so these two lines prove the order of the checks.
  env.erase("TESSARUNE_SERVER");
  env.erase("TESSARUNE_TOKEN");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // A slash with nothing before it does not make a KIND/NAME word: "/applications" gets the same
  // answer as a kind without names. "Release" shows that kind words ignore case here too. No
  // apps.yaml is written, so the clash of names with -f has to be reported before the file is
  // opened.
  const std::vector<Case> cases = {
      {{"delete", "builds", "web-1"},
       "build records are the deployment history and cannot be deleted"},
      {{"delete", "Release", "web-r1", "web-r2"},
       "release records are the deployment history and cannot be deleted"},
      {{"delete", "applications"}, "delete needs at least one resource name"},
      {{"delete", "/applications"}, "delete needs at least one resource name"},
      {{"delete"}, "delete needs a resource kind and name, or -f FILE"},
      {{"delete", "app/web", "-f", "apps.yaml"},
       "delete takes the records to delete by name or from -f FILE, not both"},
      {{"delete", "widgets", "web"},
       "unknown resource \"widgets\"; try one of: projects, members, applications, repositories, "
       "secrets, hosts, builds, releases, tenants, users, certificates, dnszones, podflavors, "
       "tokens"},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.status, 1) << Join(c.args, " ");
    EXPECT_EQ(r.err, "Error: " + c.err + "\n") << Join(c.args, " ");
  }
  // One check after the loop covers every row, because nothing clears the record in between.
  EXPECT_THAT(platform.requests(), IsEmpty());
}

// Uses rm and remove, two further words for the same command. Without a project nothing is sent;
// with an unknown one the list of projects is read and the applications are not.
TEST_F(DeleteTest, ProjectKindsNeedAProject) {
  env.erase("TESSARUNE_PROJECT");
  auto r = run({"rm", "applications", "web"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: a project is required: pass -p/--project NAME, or run tessarune-cli config "
            "set-project NAME\n");
  EXPECT_THAT(platform.requests(), IsEmpty());
  auto other = run({"remove", "applications", "web", "-p", "nowhere"});
  EXPECT_EQ(other.err, "Error: project \"nowhere\" not found; run tessarune-cli get projects\n");
  // The first run sent nothing, so the record holds the second run's requests only.
  EXPECT_THAT(sent(), ElementsAre("GET " + api("/projects")));
}

}  // namespace
}  // namespace tr::testing

namespace tr::testing {
namespace {

// Adds one secret and one pod flavor to the applications, so that a single command line can mix a
// kind whose identifier goes in the path with one whose identifier goes in the body.
class DeleteWordsTest : public DeleteTest {
 protected:
  DeleteWordsTest() {
    platform.json(shopPath("secrets"), R"([{"id":"s1","name":"env"}])");
    platform.on("DELETE", shopPath("secrets/s1"), 204, "");
    platform.json(api("/podflavors"), R"([{"id":"f1","name":"small"}])");
    // The path carries no identifier, so this answer accepts the deletion of whichever flavor the
    // body names.
    platform.on("DELETE", api("/podflavors"), 204, "");
  }
  // The DELETE requests sent, in order, with their bodies.
  std::vector<std::string> deletes() const {
    std::vector<std::string> out;
    // Leaves out the lookups, so the tests can compare the order of deletions without listing each
    // GET.
    for (const std::string& line : sent()) {
      if (StartsWith(line, "DELETE ")) out.push_back(line);
    }
    return out;
  }
};

TEST_F(DeleteWordsTest, KindNameWordsOfMixedKindsInTheOrderGiven) {
  struct Case {
    std::vector<std::string> words;
    std::string out;
    std::vector<std::string> deletes;
  } cases[] = {
      {{"applications/web", "secret/env", "flavor/small", "app/worker"},
       "application/web deleted\nsecret/env deleted\npodflavor/small deleted\n"
       "application/worker deleted\n",
       {"DELETE " + shopPath("applications/a1"), "DELETE " + shopPath("secrets/s1"),
        "DELETE " + api("/podflavors") + R"( {"id":"f1"})", "DELETE " + shopPath("applications/a3")}},
      // A bare word is a further name of the kind before it.
      {{"app/web", "worker", "secrets/env"},
       "application/web deleted\napplication/worker deleted\nsecret/env deleted\n",
       {"DELETE " + shopPath("applications/a1"), "DELETE " + shopPath("applications/a3"),
        "DELETE " + shopPath("secrets/s1")}},
      // One KIND/NAME word alone, as -o name prints it.
      {{"applications/web"}, "application/web deleted\n", {"DELETE " + shopPath("applications/a1")}},
      // As before: after a kind word every word is a name of that kind.
      {{"applications", "web", "api"}, "application/web deleted\napplication/api deleted\n",
       {"DELETE " + shopPath("applications/a1"), "DELETE " + shopPath("applications/a2")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Join(c.words, " "));
    // Both deletes() and count() read everything recorded so far, so each row has to start from an
    // empty record.
    platform.clear();
    std::vector<std::string> args = {"delete"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    auto r = run(args);
    ASSERT_TRUE(Succeeded(r));
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(deletes(), c.deletes);
    // Four words of three kinds still cost one read of the project list, though every name reads
    // the list of its kind.
    EXPECT_EQ(platform.count("GET", api("/projects")), 1) << "the project is resolved once";
  }
}

// The first word of each row is valid. It must not be deleted before the second one turns out to
// be wrong, which is why the requests are expected to be empty.
TEST_F(DeleteWordsTest, EveryKindIsCheckedBeforeTheFirstRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"delete", "app/web", "builds/web-1"},
       "build records are the deployment history and cannot be deleted"},
      {{"delete", "app/web", "widgets/x"},
       "unknown resource \"widgets\"; try one of: projects, members, applications, repositories, "
       "secrets, hosts, builds, releases, tenants, users, certificates, dnszones, podflavors, "
       "tokens"},
  };
  for (const auto& c : cases) {
    platform.clear();
    auto r = run(c.args);
    EXPECT_TRUE(FailedWith(r, c.err)) << Join(c.args, " ");
    EXPECT_THAT(platform.requests(), IsEmpty());
  }
}

// A record can be missing in two ways, not listed at all or answered with 404 on deletion, and the
// flag passes over both without printing a line.
TEST_F(DeleteWordsTest, IgnoreNotFoundPassesOverWhatIsAlreadyGone) {
  // api is listed but gone by the time it is deleted.
  platform.on("DELETE", shopPath("applications/a2"), 404, R"({"error":"application not found"})");
  // A 403 is not covered by the flag. In the second row "gone" is skipped, "worker" is refused,
  // and "web" is never reached, so standard output stays empty.
  platform.on("DELETE", shopPath("applications/a3"), 403, R"({"error":"not yours"})");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {{"delete", "app/gone", "app/api", "secret/env", "flavor/none", "--ignore-not-found"}, 0,
       "secret/env deleted\n", ""},
      // Any other failure still ends the command.
      {{"delete", "app", "gone", "worker", "web", "--ignore-not-found"}, 1, "",
       "Error: not yours\n"},
      // Without the flag nothing changes.
      {{"delete", "app", "api", "web"}, 1, "", "Error: application not found\n"},
      {{"delete", "flavor/none", "secret/env"}, 1, "", "Error: podflavor \"none\" not found\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Join(c.args, " "));
    auto r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// -f deletes what the documents name, found by name as apply finds them, the
// last document first.
TEST_F(DeleteWordsTest, ManifestsAreDeletedInReverseDocumentOrder) {
  // Each record in the stack is known to the fixtures, so the expected deletions are simply this
  // text read backwards: small, web, env.
  const std::string stack =
      "kind: Secret\nmetadata: {name: env}\n---\n"
      "kind: Application\nmetadata: {name: web}\n---\n"
      "kind: PodFlavor\nmetadata: {name: small}\n";
  WriteFile(home.file("stack.yaml"), stack);
  ASSERT_EQ(::mkdir(home.file("dir").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(home.file("dir/sub").c_str(), 0700), 0);
  WriteFile(home.file("dir/sub/web.yaml"), "kind: Application\nmetadata: {name: web}\n");
  // The file name has no bearing on the kind. It only fixes the place: "sub/web.yaml" sorts before
  // "zone.yaml", so the reversed order deletes env first and web second.
  WriteFile(home.file("dir/zone.yaml"), "kind: Secret\nmetadata: {name: env}\n");
  // Named like web's identifier: a record of its own, never web.
  WriteFile(home.file("a1.yaml"), "kind: app\nmetadata: {name: A1}\n");
  // The document with the missing project comes first and is therefore handled last, which is why
  // the failing row has already deleted the three others.
  WriteFile(home.file("elsewhere.yaml"),
            "kind: Host\nmetadata: {name: www, project: gone}\n---\n" + stack);
  const std::string file = home.file("stack.yaml");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
    // Deletions in the order sent, with bodies. A row that fails can still list some.
    std::vector<std::string> deletes;
  } cases[] = {
      {{"-f", file}, 0, "podflavor/small deleted\napplication/web deleted\nsecret/env deleted\n", "",
       {"DELETE " + api("/podflavors") + R"( {"id":"f1"})", "DELETE " + shopPath("applications/a1"),
        "DELETE " + shopPath("secrets/s1")}},
      // Files of subdirectories with -R, in the order of their names.
      {{"-R", "-f", home.file("dir")}, 0, "secret/env deleted\napplication/web deleted\n", "",
       {"DELETE " + shopPath("secrets/s1"), "DELETE " + shopPath("applications/a1")}},
      {{"-f", home.file("a1.yaml")}, 1, "",
       "Error: " + home.file("a1.yaml") + ": app \"A1\": not found in project \"shop\"\n", {}},
      {{"-f", home.file("a1.yaml"), "--ignore-not-found"}, 0, "", "", {}},
      // A document's own project that is gone holds none of its records.
      {{"-f", home.file("elsewhere.yaml"), "--ignore-not-found"}, 0,
       "podflavor/small deleted\napplication/web deleted\nsecret/env deleted\n", "",
       {"DELETE " + api("/podflavors") + R"( {"id":"f1"})", "DELETE " + shopPath("applications/a1"),
        "DELETE " + shopPath("secrets/s1")}},
      {{"-f", home.file("elsewhere.yaml")}, 1,
       "podflavor/small deleted\napplication/web deleted\nsecret/env deleted\n",
       "Error: " + home.file("elsewhere.yaml") +
           ": document 1 (line 1): host \"www\": project \"gone\" not found; run tessarune-cli "
           "get projects\n",
       {"DELETE " + api("/podflavors") + R"( {"id":"f1"})", "DELETE " + shopPath("applications/a1"),
        "DELETE " + shopPath("secrets/s1")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Join(c.args, " "));
    platform.clear();
    std::vector<std::string> args = {"delete"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(deletes(), c.deletes);
  }
}

// Every document is checked before the first request, as apply checks them:
// one that names no record apply could write stops the run with nothing
// deleted.
TEST_F(DeleteWordsTest, ManifestsAreCheckedBeforeAnyRequest) {
  const std::string web = "kind: Application\nmetadata: {name: web}\n---\n";
  struct Case {
    std::string manifest, error;
  } cases[] = {
      {web + "apiVersion: tessarune/v2\nkind: Host\nmetadata: {name: a}\n",
       "document 2 (line 4): host \"a\": unsupported apiVersion \"tessarune/v2\"; use tessarune/v1"},
      {web + "kind: Build\nmetadata: {name: web-1}\n",
       "document 2 (line 4): build \"web-1\": build records are produced by the build and release "
       "workflow"},
      {web + "kind: Host\nmetadata: {}\n", "document 2 (line 4): host \"\": metadata.name is required"},
      {"id: a1\ncreatedAt: x\nkind: Application\nname: web\n",
       "this is a record as get prints it, not a manifest; tessarune-cli export application/web "
       "writes one"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    platform.clear();
    // Writes over the file of the row before, so each run sees one manifest only.
    WriteFile(home.file("bad.yaml"), c.manifest);
    auto r = run({"delete", "-f", home.file("bad.yaml")});
    EXPECT_TRUE(FailedWith(r, home.file("bad.yaml") + ": " + c.error));
    EXPECT_THAT(platform.requests(), IsEmpty());
  }
  // A user's document needs no password to name the account.
  platform.json(api("/users"), R"([{"id":"u1","email":"dev@shop.test"}])");
  platform.on("DELETE", api("/users"), 204, "");
  // With "-" the manifest is read from standard input, which is the second argument of run.
  auto r = run({"delete", "-f", "-"}, "kind: User\nmetadata: {name: dev@shop.test}\n");
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out, "user/dev@shop.test deleted\n");
}

}  // namespace
}  // namespace tr::testing
