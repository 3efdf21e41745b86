// How many requests a command makes, counted against the scripted platform:
// a run lists each collection once and keeps it current with its own writes;
// a dry run and diff count the records they would create as existing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "command_test.h"
#include "test_support.h"

namespace tr::testing {
namespace {

class RequestCountTest : public ProjectTest {
 protected:
  RequestCountTest() {
    platform.json(shopPath("applications"), "[]");
    platform.json(shopPath("secrets"), R"([{"id":"s0","name":"old","spec":{"keys":["A"]}}])");
    platform.json(shopPath("repositories"), R"([{"id":"r1","name":"web-src"}])");
    // Each create answers with the record, a fresh identifier each time.
    for (const std::string kind : {"applications", "secrets"}) {
      platform.on("POST", shopPath(kind), [this, kind](const Recorded& r) {
        auto body = boost::json::parse(r.body).as_object();
        body["id"] = kind.substr(0, 1) + std::to_string(++created_);
        return answer(201, boost::json::serialize(body));
      });
    }
  }
  static std::string app(const std::string& name, int replicas) {
    return "kind: Application\nmetadata: {name: " + name + "}\nspec: {repository: web-src, " +
           "replicas: " + std::to_string(replicas) + "}\n---\n";
  }
  static std::string secret(const std::string& name) {
    return "kind: Secret\nmetadata: {name: " + name + "}\ndata: {K: v}\n---\n";
  }
  int created_ = 0;
};

TEST_F(RequestCountTest, ApplyListsEachCollectionOnceAndSeesItsOwnWrites) {
  // The third document names the first again: it is updated with the
  // identifier the platform gave it, without listing applications anew.
  platform.on("PUT", shopPath("applications/a1"), 200, R"({"id":"a1","name":"web"})");
  auto r = run({"apply", "-f", "-"},
               app("web", 1) + app("api", 1) + app("web", 3) + secret("one") + secret("two"));
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out,
            "application/web created\napplication/api created\napplication/web configured\n"
            "secret/one created\nsecret/two created\n");
  std::vector<std::string> lines;
  for (const auto& q : platform.requests()) lines.push_back(q.method + " " + q.path);
  EXPECT_TRUE(SameRequests(lines, {
                                      "GET /api/v1/projects",
                                      "GET " + shopPath("applications"),
                                      "GET " + shopPath("repositories"),
                                      "POST " + shopPath("applications"),
                                      "POST " + shopPath("applications"),
                                      "PUT " + shopPath("applications/a1"),
                                      "GET " + shopPath("secrets"),
                                      "POST " + shopPath("secrets"),
                                      "POST " + shopPath("secrets"),
                                  }));
}

TEST_F(RequestCountTest, ADryRunAndDiffCountWhatTheyWouldCreate) {
  // A repository that the same run would create is found by the application
  // that names it; its identifier shows as the stand-in.
  const std::string stack =
      "kind: Repository\nmetadata: {name: new-src}\nspec: {url: https://git.example/x}\n---\n"
      "kind: Application\nmetadata: {name: web}\nspec: {repository: new-src}\n";
  auto dry = run({"apply", "-f", "-", "--dry-run", "-o", "json"}, stack);
  ASSERT_TRUE(Succeeded(dry));
  EXPECT_NE(dry.out.find(R"x("repositoryID": "(new)")x"), std::string::npos) << dry.out;

  auto diff = run({"diff", "-f", "-"}, stack);
  EXPECT_EQ(diff.status, 1) << diff.err;
  EXPECT_NE(diff.out.find("+spec.repositoryID: \"(new)\"\n"), std::string::npos) << diff.out;
  for (const auto& q : platform.requests()) EXPECT_EQ(q.method, "GET") << q.path;
}

TEST_F(RequestCountTest, ChangedOnlySendsWhatWouldChange) {
  platform.json(shopPath("applications"),
                R"([{"id":"a1","name":"web","spec":{"repositoryID":"r1","replicas":2}}])");
  platform.on("PUT", shopPath("applications/a1"), 200, R"({"id":"a1","name":"web"})");
  platform.on("PUT", shopPath("secrets/s0"), 200, R"({"id":"s0","name":"old"})");
  struct Case {
    std::string name, input, out;
    std::vector<std::string> writes;
  };
  const std::vector<Case> cases = {
      {"the same settings", app("web", 2), "application/web unchanged\n", {}},
      {"a changed setting", app("web", 3), "application/web configured\n",
       {"PUT " + shopPath("applications/a1")}},
      // Named like web's identifier, a new record: never web itself.
      {"another record's identifier", app("A1", 2), "application/A1 created\n",
       {"POST " + shopPath("applications")}},
      // Values never come back, so they cannot be seen to be the same.
      {"secret values", "kind: Secret\nmetadata: {name: old}\ndata: {A: v}\n",
       "secret/old configured\n", {"PUT " + shopPath("secrets/s0")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform.clear();
    auto r = run({"apply", "--changed-only", "-f", "-"}, c.input);
    ASSERT_TRUE(Succeeded(r));
    EXPECT_EQ(r.out, c.out);
    std::vector<std::string> writes;
    for (const auto& q : platform.requests()) {
      if (q.method != "GET") writes.push_back(q.method + " " + q.path);
    }
    EXPECT_EQ(writes, c.writes);
  }
}


// Reads that do not depend on each other go out together: each request is
// held as a network round trip would hold it, and the platform counts the
// rounds a command waited for one after another. The requests and their
// order stay those of reading one after another.
TEST_F(RequestCountTest, IndependentReadsShareARoundTrip) {
  const std::string build = "b7000000000000000000000000000007";
  platform.json(shopPath("applications"),
                R"([{"id":"a1","name":"web","spec":{"repositoryID":"r1","hostID":"h1","podFlavorID":"f1"}}])");
  platform.json(shopPath("hosts"), R"([{"id":"h1","name":"edge"}])");
  platform.json("/api/v1/podflavors", R"([{"id":"f1","name":"small"}])");
  const std::string record =
      R"({"id":")" + build + R"(","name":"web-7","spec":{"applicationID":"a1"},"status":{"phase":"Succeeded"}})";
  platform.on("POST", shopPath("applications/a1/build"), 201, record);
  platform.json(shopPath("builds/" + build), record);
  platform.holdEach(std::chrono::milliseconds(100));

  const std::string projects = "GET /api/v1/projects", apps = "GET " + shopPath("applications"),
                    repos = "GET " + shopPath("repositories");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> requests;
    int rounds;
    std::string shows;  // a piece of the output that needed the reads
  };
  const std::vector<Case> cases = {
      // The listing and the names of its repositories.
      {{"get", "applications"}, {projects, apps, repos}, 2, "web-src"},
      // The record, then every name its rows show.
      {{"describe", "application", "web"},
       {projects, apps, repos, "GET " + shopPath("hosts"), "GET /api/v1/podflavors"},
       3,
       "Pod flavor:  small"},
      // The collection written to and the repository the body names, then the write.
      {{"create", "application", "api", "--repository", "web-src"},
       {projects, apps, repos, "POST " + shopPath("applications")},
       3,
       "application/api created"},
      // The finished build's table names its application from the list read
      // to find it.
      {{"build", "web", "--wait"},
       {projects, apps, "POST " + shopPath("applications/a1/build"), "GET " + shopPath("builds/" + build)},
       4,
       "web-7  web"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    platform.clear();
    auto r = run(c.args);
    ASSERT_TRUE(Succeeded(r)) << r.err;
    EXPECT_NE(r.out.find(c.shows), std::string::npos) << r.out;
    std::vector<std::string> lines;
    for (const auto& q : platform.requests()) lines.push_back(q.method + " " + q.path);
    // Reads under way together may reach the server in either order.
    EXPECT_THAT(lines, ::testing::UnorderedElementsAreArray(c.requests));
    EXPECT_EQ(platform.rounds(), c.rounds);
  }
}


// Reads that went out together fail as they would one after the other: the
// first one the command reads is the error.
TEST_F(RequestCountTest, TheFirstFailingReadInTheCommandsOrderIsTheError) {
  platform.holdEach(std::chrono::milliseconds(100));
  struct Case {
    bool appsFail, reposFail;
    std::string error;
  };
  const std::vector<Case> cases = {
      {true, true, "applications are down"},
      {true, false, "applications are down"},
      {false, true, "repositories are down"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    platform.awaitIdle();  // the read left behind by the case before
    platform.clear();
    if (c.appsFail) {
      platform.on("GET", shopPath("applications"), 500, R"({"error":"applications are down"})");
    } else {
      platform.json(shopPath("applications"), "[]");
    }
    if (c.reposFail) {
      platform.on("GET", shopPath("repositories"), 503, R"({"error":"repositories are down"})");
    } else {
      platform.json(shopPath("repositories"), R"([{"id":"r1","name":"web-src"}])");
    }
    auto r = run({"create", "application", "api", "--repository", "web-src"});
    EXPECT_TRUE(FailedWith(r, c.error));
    EXPECT_EQ(platform.count("POST", shopPath("applications")), 0);
    EXPECT_EQ(platform.rounds(), 2) << "the two reads went out together";
  }
}

}  // namespace
}  // namespace tr::testing
