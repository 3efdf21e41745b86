#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include <atomic>

#include "base/strings.h"
#include "cmd/listing.h"
#include "resource/kinds.h"
#include "command_test.h"

namespace tr::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const std::string kAppsJSON =
    R"([{"id":"a1","name":"web","spec":{"type":"container","repositoryID":"r1","exposed":true,"replicas":2},"status":{"phase":"Running"}},)"
    R"({"id":"a2","name":"api","spec":{"type":"container","repositoryID":"r2","exposed":false,"replicas":1},"status":{"phase":"Pending"}},)"
    R"({"id":"a3","name":"worker","spec":{"type":"container","repositoryID":"r1","exposed":false,"replicas":1}}])";

class GetTest : public ProjectTest {
 protected:
  GetTest() {
    platform.json(shopPath("applications"), kAppsJSON);
    platform.json(shopPath("repositories"), R"([{"id":"r1","name":"shop-src"}])");
  }
};

TEST_F(GetTest, ListsEveryKindFromItsCollection) {
  struct Case {
    const char* word;
    std::string path, record, line;
  };
  const std::vector<Case> cases = {
      {"projects", api("/projects"), "", "project/shop\nproject/Équipe\n"},
      {"members", shopPath("members"), R"({"id":"u1","email":"dev@shop.test"})",
       "member/dev@shop.test\n"},
      {"app", shopPath("applications"), "", "application/web\napplication/api\napplication/worker\n"},
      {"repo", shopPath("repositories"), "", "repository/shop-src\n"},
      {"secrets", shopPath("secrets"), R"({"id":"s1","name":"env"})", "secret/env\n"},
      {"host", shopPath("hosts"), R"({"id":"h1","name":"www"})", "host/www\n"},
      {"builds", shopPath("builds"), R"({"id":"b1","name":"web-1"})", "build/web-1\n"},
      {"releases", shopPath("releases"), R"({"id":"e1","name":"web-r1"})", "release/web-r1\n"},
      {"tenants", api("/tenants"), R"({"id":"t1","name":"acme"})", "tenant/acme\n"},
      {"account", api("/users"), R"({"id":"u1","email":"root@acme.test"})",
       "user/root@acme.test\n"},
      {"cert", api("/certificates"), R"({"id":"c1","name":"shop.test"})",
       "certificate/shop.test\n"},
      {"zones", api("/dnszones"), R"({"id":"z1","zone":"shop.test"})", "dnszone/shop.test\n"},
      {"flavors", api("/podflavors"), R"({"id":"f1","name":"small"})", "podflavor/small\n"},
      {"tokens", api("/tokens"), R"({"id":"k1","prefix":"tsr_ab"})", "token/k1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    if (!c.record.empty()) platform.json(c.path, "[" + c.record + "]");
    platform.clear();
    auto r = run({"get", c.word, "-o", "name"});
    ASSERT_TRUE(Succeeded(r));
    EXPECT_EQ(r.out, c.line);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> want;
    if (c.path != api("/projects") && StartsWith(c.path, api("/projects/"))) {
      want.push_back("GET " + api("/projects"));
    }
    want.push_back("GET " + c.path);
    EXPECT_EQ(sent(), want);
  }
}

TEST_F(GetTest, TableTurnsRepositoryIdentifiersIntoNamesWithOneRequest) {
  auto r = run({"get", "applications"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out,
            "NAME    TYPE       REPOSITORY  EXPOSED  REPLICAS  PHASE    AGE\n"
            "web     container  shop-src    yes      2         Running\n"
            "api     container  r2          no       1         Pending\n"
            "worker  container  shop-src    no       1\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(SameRequests(sent(), {"GET " + api("/projects"), "GET " + shopPath("applications"),
                                    "GET " + shopPath("repositories")}));
}

TEST_F(GetTest, APasswordInAStoredURLNeverShows) {
  platform.json(shopPath("repositories"),
                R"([{"id":"r1","name":"lib","spec":{"url":"https://bot:Pa55@git.test/o/lib",)"
                R"("provider":"github","mirrors":[{"url":"http://m:Pa55@m.test"}]}},)"
                R"({"id":"r2","name":"ssh","spec":{"url":"git@git.test:o/ssh"}}])");
  auto table = run({"get", "repositories"});
  ASSERT_TRUE(Succeeded(table));
  EXPECT_THAT(table.out, HasSubstr("https://***@git.test/o/lib"));
  EXPECT_THAT(table.out, HasSubstr("git@git.test:o/ssh"));
  auto described = run({"describe", "repository", "lib"});
  ASSERT_TRUE(Succeeded(described));
  EXPECT_THAT(described.out, HasSubstr("url:       https://***@git.test/o/lib\n"));
  EXPECT_THAT(table.out + described.out, Not(HasSubstr("Pa55")));

  // Every other output shows the URL the same way, at any depth, and the
  // one without a password as it is.
  TempDir files;
  WriteFile(files.file("lib.yaml"),
            "kind: Repository\nmetadata: {name: lib}\nspec: {url: 'https://git.test/o/lib2'}\n");
  struct Case {
    std::vector<std::string> args;
    std::string shown;
  } cases[] = {
      {{"get", "repositories", "-o", "json"}, R"("url": "git@git.test:o/ssh")"},
      {{"get", "repositories", "-o", "yaml"}, "url: http://***@m.test"},
      {{"get", "repository", "lib", "-o", "json"}, R"("url": "http://***@m.test")"},
      {{"describe", "repository", "lib", "-o", "yaml"}, "url: https://***@git.test/o/lib"},
      {{"get", "repositories", "--jq", ".[0].spec.url"}, "https://***@git.test/o/lib\n"},
      {{"get", "repositories", "-w", "-o", "json"}, R"("url":"https://***@git.test/o/lib")"},
      {{"export", "repository/lib"}, "url: https://***@git.test/o/lib"},
      {{"diff", "-f", files.file("lib.yaml")}, R"(-spec.url: "https://***@git.test/o/lib")"},
      {{"get", "repositories", "-o", "name", "-v"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.args, " "));
    env["TESSARUNE_DEBUG"] = "body";
    clock.onSleep = [](size_t) { raise(SIGINT); };
    auto r = run(c.args);
    env.erase("TESSARUNE_DEBUG");
    EXPECT_EQ(r.status, c.args[0] == "diff" ? 1 : 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.shown));
    // The trace of the answer's body, on standard error, hides it too.
    EXPECT_THAT(r.err, HasSubstr("https://***@git.test/o/lib"));
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("Pa55")));
  }

  // Written to files by export, too.
  ASSERT_TRUE(Succeeded(run({"export", "repository/lib", "-f", files.file("out")})));
  for (const auto& entry : std::filesystem::directory_iterator(files.file("out"))) {
    const std::string text = ReadFile(entry.path().string());
    EXPECT_THAT(text, HasSubstr("url: https://***@git.test/o/lib"));
    EXPECT_THAT(text, Not(HasSubstr("Pa55")));
  }
}

TEST_F(GetTest, FailedRepositoryListIsAskedAgainForEveryRow) {
  platform.on("GET", shopPath("repositories"), 500, R"({"error":"boom"})");
  auto r = run({"get", "applications"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_THAT(r.out, HasSubstr("web     container  r1"));
  EXPECT_EQ(platform.count("GET", shopPath("repositories")), 3);
}

TEST_F(GetTest, NamedRecordsPrintAsOneObjectOrAnArray) {
  struct Case {
    std::vector<std::string> args;
    std::string json;
  };
  // JSON keys come out sorted; only the ids matter here.
  auto names = [](const std::string& out) {
    auto v = boost::json::parse(out);
    std::vector<std::string> ids;
    if (v.is_object()) return std::vector<std::string>{"object " + tr::render::Field(v.as_object(), "id")};
    for (const auto& e : v.as_array()) ids.push_back(tr::render::Field(e.as_object(), "id"));
    return ids;
  };
  const std::vector<Case> cases = {
      {{"get", "applications/web", "-o", "json"}, "object a1"},
      {{"get", "applications", "WEB", "-o", "json"}, "object a1"},
      {{"get", "application/web", "api", "-o", "json"}, "a1,a2"},
      {{"get", "applications", "web", "api", "-o", "json"}, "a1,a2"},
      {{"get", "app", "a3", "a3", "-o", "json"}, "a3,a3"},
      {{"get", "applications", "-o", "json"}, "a1,a2,a3"},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    ASSERT_TRUE(Succeeded(r));
    EXPECT_EQ(Join(names(r.out), ","), c.json) << Join(c.args, " ");
  }
  // Each name is a fresh listing of the collection.
  platform.clear();
  ASSERT_EQ(run({"get", "applications", "web", "api", "-o", "name"}).out,
            "application/web\napplication/api\n");
  EXPECT_EQ(platform.count("GET", shopPath("applications")), 2);
}

TEST_F(GetTest, YamlOfOneRecordIsTheRecord) {
  auto r = run({"get", "applications/api", "-o", "yaml"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_THAT(r.out, HasSubstr("name: api\n"));
  EXPECT_THAT(r.out, HasSubstr("spec:\n    exposed: false\n"));
  EXPECT_NE(r.out.rfind("-", 0), 0u) << "an object, not a list";
  auto list = run({"get", "applications", "api", "web", "-o", "yml"});
  EXPECT_EQ(list.out.rfind("-", 0), 0u) << list.out;
}

TEST_F(GetTest, EmptyListsSayNothingOnStandardOutput) {
  platform.json(shopPath("hosts"), "[]");
  platform.on("GET", api("/tenants"), 200, "");
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
  };
  const std::vector<Case> cases = {
      {{"get", "hosts"}, "", "No hosts found in project " + kShop + ".\n"},
      {{"get", "hosts", "-o", "json"}, "[]\n", ""},
      {{"get", "hosts", "-o", "name"}, "", ""},
      {{"get", "tenants"}, "", "No tenants found.\n"},
      {{"get", "tenants", "-o", "json"}, "[]\n", ""},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.status, 0) << Join(c.args, " ");
    EXPECT_EQ(r.out, c.out) << Join(c.args, " ");
    EXPECT_EQ(r.err, c.err) << Join(c.args, " ");
  }
}

TEST_F(GetTest, ProjectsNeedNoProjectButProjectKindsDo) {
  env.erase("TESSARUNE_PROJECT");
  auto projects = run({"get", "projects", "-o", "name"});
  EXPECT_TRUE(Succeeded(projects));
  platform.clear();
  auto builds = run({"get", "builds"});
  EXPECT_EQ(builds.status, 1);
  EXPECT_EQ(builds.err,
            "Error: a project is required: pass -p/--project NAME, or run tessarune-cli config "
            "set-project NAME\n");
  EXPECT_THAT(platform.requests(), IsEmpty());
  // The flag names the project; case does not matter, Unicode included.
  platform.json("/api/v1/projects/" + kOther + "/builds", R"([{"id":"b9","name":"b9"}])");
  auto other = run({"get", "builds", "-p", "équipe", "-o", "name"});
  EXPECT_EQ(other.out, "build/b9\n") << other.err;
}

TEST_F(GetTest, Failures) {
  const std::string all =
      "projects, members, applications, repositories, secrets, hosts, builds, releases, "
      "tenants, users, certificates, dnszones, podflavors, tokens";
  platform.on("GET", shopPath("secrets"), 403, R"({"error":"viewers cannot read secrets"})");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"get"}, "requires at least 1 arg(s), only received 0\nHint: name the kind to list: " + all},
      {{"get", "aps"}, "unknown resource \"aps\"; try one of: " + all + "\nDid you mean app?"},
      {{"get", "/applications"},
       "unknown resource \"/applications\"; try one of: " + all + "\nDid you mean applications?"},
      {{"get", "applications", "-p", "nowhere"},
       "project \"nowhere\" not found; run tessarune-cli get projects"},
      {{"get", "applications", "web", "gone"},
       "application \"gone\" not found in project \"" + kShop + "\""},
      // An empty name never picks a record, though no record has an e-mail.
      {{"get", "applications/"}, "application \"\" not found in project \"" + kShop + "\""},
      {{"get", "secrets"}, "viewers cannot read secrets"},
      {{"get", "secrets", "-o", "csv"}, "viewers cannot read secrets"},
      {{"get", "applications", "-o", "csv"},
       "unsupported output \"csv\"; use table, json, yaml, or name"},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.status, 1) << Join(c.args, " ");
    EXPECT_EQ(r.out, "") << Join(c.args, " ");
    EXPECT_EQ(r.err, "Error: " + c.err + "\n") << Join(c.args, " ");
  }
}

TEST_F(GetTest, AListingReadAsItArrivesPrintsWhatTheWholeAnswerPrints) {
  // A listing is decoded as it arrives. Sent in chunks of odd sizes, every
  // answer prints, or fails with, exactly what printing the whole decoded
  // answer gives, in every format.
  const std::string answers[] = {
      kAppsJSON,
      "[]",
      // Bad bytes, in a key no column reads too, and a lone surrogate.
      "[{\"id\":\"a1\",\"name\":\"w\xff" "b\",\"x\xe2\x82\":1,\"spec\":{\"type\":\"c\\ud800\"}}]",
      // Null records, duplicate keys, values on the way that are no objects.
      R"([null,{"name":"a","name":"b","spec":"flat","status":[1]},)"
      R"({"id":"a9","spec":{"replicas":1e2,"type":["x",{"y":1}],"exposed":false},"status":{"phase":7}}])",
      R"([{"name":"a"},{"name":}])",          // malformed in the middle
      R"([{"name":"a","spec":{"type":"x"})",  // cut short
      R"({"name":"a"})",                      // not a list
      R"([{"name":"a"},3])",                  // an element that is no record
      R"([{"name":"a","x":1e999}])",          // out of range where nothing prints it
      // Related identifiers that are no plain text, one of them found.
      R"([{"name":"a","spec":{"repositoryID":"r\u001b9"}},{"name":"b","spec":{"repositoryID":"r\u001b8"}}])",
      // Texts YAML must quote, escapes, numbers of every kind, deep values.
      R"([{"name":"yes","spec":{"type":"","tags":["- a",": b",null],"n":[-0.0,1e21,18446744073709551615]}},)"
      R"({"name":"x"
 ","status":{"a":{"b":{"c":[[],{}]}}}}])",
  };
  platform.json(shopPath("repositories"),
                R"([{"id":"r1","name":"shop-src"},{"id":"r\u001b9","name":"odd-src"}])");
  for (const std::string& body : answers) {
    for (const char* format : {"name", "table", "json", "yaml"}) {
      SCOPED_TRACE(body + " -o " + format);
      // What the whole answer prints: decoded whole, printed by the engine.
      platform.json(shopPath("applications"), body);
      std::istringstream in;
      std::ostringstream out, err;
      cmd::App whole(in, out, err, env, clock.clock());
      whole.opts.output = format;
      std::string wantErr;
      try {
        cmd::printRecords(whole, resource::mustKind("applications"), kShop,
                          whole.api().GetList(shopPath("applications").substr(7)), false);
      } catch (const Error& e) {
        wantErr = "Error: " + e.message() + "\n";
      }
      const std::string want = out.str();

      platform.on("GET", shopPath("applications"), [&](const Recorded&) {
        Reply r = answer(200, body);
        r.chunked = true;
        return r;
      });
      auto r = run({"get", "applications", "-o", format});
      EXPECT_EQ(r.out, want);
      if (wantErr.empty()) {
        EXPECT_TRUE(Succeeded(r));
      } else {
        EXPECT_EQ(r.err, wantErr);
        EXPECT_EQ(r.status, 1);
      }
    }
  }
}

TEST_F(GetTest, InvalidOutputIsReportedAfterTheRecordsWereFetched) {
  auto r = run({"get", "applications", "-o", "csv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(platform.count("GET", shopPath("applications")), 1);
}

TEST_F(GetTest, ProjectNameFallsBackToTheIdentifier) {
  EXPECT_EQ(app().resolver().projectName(kOther), "Équipe");
  EXPECT_EQ(app().resolver().projectName("5A0E0000000000000000000000000002"),
            "5A0E0000000000000000000000000002");
  platform.json(api("/projects"), R"([{"id":"p1"}])");
  EXPECT_EQ(app().resolver().projectName(kShop), "shop") << "the list is kept for the run";
  EXPECT_EQ(platform.count("GET", api("/projects")), 1);
}

TEST_F(GetTest, ProjectNameSurvivesAFailedList) {
  platform.on("GET", api("/projects"), 500, R"({"error":"down"})");
  EXPECT_EQ(app().resolver().projectName(kShop), kShop);
}

}  // namespace
}  // namespace tr::testing
