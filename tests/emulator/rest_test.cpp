// The emulator's REST layout, authentication and refusals, driven over HTTP.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <httplib.h>

#include <regex>
#include <set>
#include <thread>

#include "../e2e/fixture.h"
#include "client/client.h"

namespace tr::testing {
namespace {

namespace json = boost::json;
using ::testing::HasSubstr;

bool IsID(const json::value& v) {
  static const std::regex shape("[0-9a-f]{32}");
  return v.is_string() && std::regex_match(std::string(v.as_string()), shape);
}

bool IsTime(const json::value& v) {
  static const std::regex shape(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z)");
  return v.is_string() && std::regex_match(std::string(v.as_string()), shape);
}

// Names of the records in a listing, in order.
std::vector<std::string> Names(const ApiAnswer& a, const char* key = "name") {
  std::vector<std::string> out;
  if (!a.body.is_array()) return out;
  for (const auto& r : a.body.as_array()) out.push_back(Str(r, key));
  return out;
}

class EmulatorRest : public PlatformTest {};

// Project kinds live at /projects/{id}/{kind}; one record at .../{record id}.
TEST_F(EmulatorRest, ProjectKindsFollowTheRecordAddressLayout) {
  struct Case {
    std::string kind, name;
    json::object create, update;
    std::string changedKey, changedValue;
  };
  std::string repo = platform->IdOf("/projects/" + ProjectID() + "/repositories", "sample-repo");
  std::vector<Case> cases = {
      {"secrets", "db",
       {{"name", "db"}, {"spec", {{"type", "file"}}}, {"values", {{"PASSWORD", "x"}}}},
       {{"name", "db"}, {"spec", {{"type", "line"}}}},
       "type", "line"},
      {"hosts", "api",
       {{"name", "api"}, {"spec", {{"hostname", "api.sample.test"}}}},
       {{"name", "api"}, {"spec", {{"hostname", "api2.sample.test"}}}},
       "hostname", "api2.sample.test"},
      {"applications", "worker",
       {{"name", "worker"}, {"spec", {{"repositoryID", repo}, {"type", "job"}}}},
       {{"name", "worker"}, {"spec", {{"repositoryID", repo}, {"type", "service"}}}},
       "type", "service"},
      {"repositories", "lib",
       {{"name", "lib"}, {"spec", {{"url", "https://git.example.com/x/lib.git"}}}},
       {{"name", "lib"}, {"spec", {{"url", "https://git.example.com/x/lib2.git"}}}},
       "url", "https://git.example.com/x/lib2.git"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    std::string col = "/projects/" + ProjectID() + "/" + c.kind;
    auto created = Api("POST", col, c.create);
    ASSERT_EQ(created.status, 201) << created.text;
    EXPECT_TRUE(IsID(created.body.at("id")));
    EXPECT_TRUE(IsTime(created.body.at("createdAt")));
    EXPECT_EQ(Str(created.body, "name"), c.name);
    std::string id = Str(created.body, "id");
    EXPECT_THAT(Names(Api("GET", col)), ::testing::Contains(c.name));

    auto updated = Api("PUT", col + "/" + id, c.update);
    ASSERT_EQ(updated.status, 200) << updated.text;
    EXPECT_EQ(Str(updated.body.at("spec"), c.changedKey.c_str()), c.changedValue);
    EXPECT_EQ(Str(updated.body, "id"), id);
    EXPECT_EQ(Str(Api("GET", col + "/" + id).body.at("spec"), c.changedKey.c_str()),
              c.changedValue);

    EXPECT_EQ(Api("DELETE", col + "/" + id).status, 204);
    EXPECT_THAT(Names(Api("GET", col)), ::testing::Not(::testing::Contains(c.name)));
    EXPECT_EQ(Api("GET", col + "/" + id).status, 404);
    EXPECT_EQ(Api("DELETE", col + "/" + id).status, 404);
  }
}

// Platform kinds have no record address: PUT and DELETE carry "id" in the body.
TEST_F(EmulatorRest, PlatformKindsTakeTheIdentifierInTheBody) {
  struct Case {
    std::string path, label;
    json::object create, update;
    std::string labelKey;
  };
  std::vector<Case> cases = {
      {"/podflavors", "tiny", {{"name", "tiny"}, {"spec", {{"cpu", "100m"}}}},
       {{"name", "tiny-2"}, {"spec", {{"cpu", "200m"}}}}, "name"},
      {"/dnszones", "apps.example.com", {{"zone", "apps.example.com"}}, {{"zone", "web.example.com"}},
       "name"},
      {"/users", "new@example.com", {{"email", "new@example.com"}, {"password", "pw"}},
       {{"email", "renamed@example.com"}, {"password", "pw2"}, {"platformAdmin", true}}, "email"},
      {"/tenants", "acme", {{"name", "acme"}}, {{"name", "acme-2"}}, "name"},
      {"/certificates", "shop.example.com", {{"domain", "shop.example.com"}},
       {{"name", "shop.example.com"}, {"domain", "www.shop.example.com"}}, "name"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto created = Api("POST", c.path, c.create);
    ASSERT_EQ(created.status, 201) << created.text;
    std::string id = Str(created.body, "id");
    EXPECT_TRUE(IsID(created.body.at("id")));
    EXPECT_EQ(Str(created.body, c.labelKey.c_str()), c.label);

    c.update["id"] = id;
    auto updated = Api("PUT", c.path, c.update);
    ASSERT_EQ(updated.status, 200) << updated.text;
    EXPECT_EQ(Str(updated.body, "id"), id);
    EXPECT_EQ(Api("PUT", c.path + "/" + id, c.update).status, 404);  // no record address

    EXPECT_EQ(Api("PUT", c.path, json::object{{"id", "0123456789abcdef0123456789abcdef"}}).status,
              404);
    EXPECT_EQ(Api("DELETE", c.path, json::object{{"id", id}}).status, 204);
    EXPECT_THAT(Names(Api("GET", c.path), "id"), ::testing::Not(::testing::Contains(id)));
    EXPECT_EQ(Api("DELETE", c.path, json::object{{"id", id}}).status, 404);
  }
}

TEST_F(EmulatorRest, SecretValuesAndCredentialsAreNeverReturned) {
  std::string col = "/projects/" + ProjectID();
  auto secret = Api("POST", col + "/secrets",
                    json::object{{"name", "api-keys"},
                                 {"spec", {{"type", "file"}}},
                                 {"values", {{"B", "hunter2"}, {"A", "swordfish"}}}});
  ASSERT_EQ(secret.status, 201) << secret.text;
  EXPECT_EQ(json::serialize(secret.body.at("spec").at("keys")), R"(["A","B"])");
  auto repo = Api("POST", col + "/repositories",
                  json::object{{"name", "private"},
                               {"spec", {{"url", "https://git.example.com/p.git"}}},
                               {"credentials", {{"password", "ghp_topsecret"}}}});
  ASSERT_EQ(repo.status, 201) << repo.text;
  EXPECT_TRUE(repo.body.at("spec").at("hasCredentials").as_bool());
  for (const char* path : {"/secrets", "/repositories"}) {
    auto listed = Api("GET", col + path);
    EXPECT_THAT(listed.text, ::testing::Not(HasSubstr("hunter2")));
    EXPECT_THAT(listed.text, ::testing::Not(HasSubstr("ghp_topsecret")));
  }
  // An update without values keeps them (the key list stays).
  auto kept = Api("PUT", col + "/secrets/" + Str(secret.body, "id"),
                  json::object{{"name", "api-keys"}, {"spec", {{"type", "file"}}}});
  EXPECT_EQ(json::serialize(kept.body.at("spec").at("keys")), R"(["A","B"])");
}

TEST_F(EmulatorRest, DuplicateNamesConflict) {
  std::string col = "/projects/" + ProjectID() + "/hosts";
  auto dup = Api("POST", col, json::object{{"name", "SAMPLE-HOST"}, {"spec", {{"hostname", "x.sample.test"}}}});
  EXPECT_EQ(dup.status, 409);
  EXPECT_THAT(Str(dup.body, "error"), HasSubstr("already exists"));
  EXPECT_EQ(Api("POST", "/users", json::object{{"email", "Dev@Sample.test"}, {"password", "p"}}).status,
            409);
  EXPECT_EQ(Api("POST", "/projects", json::object{{"name", "sample-project"},
                                                  {"tenantID", platform->IdOf("/tenants", "sample-tenant")}})
                .status,
            409);
  // The same hostname cannot be reserved twice, whatever the host is called.
  EXPECT_EQ(Api("POST", col, json::object{{"name", "other"}, {"spec", {{"hostname", "web.sample.test"}}}})
                .status,
            409);
}

TEST_F(EmulatorRest, MembersAreGrantedAndRemovedByUserID) {
  std::string col = "/projects/" + ProjectID() + "/members";
  std::string uid = platform->IdOf("/users", emulator::kSampleOutsider);
  ASSERT_FALSE(uid.empty());
  auto granted = Api("POST", col, json::object{{"userID", uid}, {"role", "viewer"}});
  ASSERT_EQ(granted.status, 201) << granted.text;
  EXPECT_EQ(Str(granted.body, "id"), uid);
  EXPECT_EQ(Str(granted.body, "email"), emulator::kSampleOutsider);
  EXPECT_EQ(Str(granted.body, "role"), "viewer");
  // Granting again changes the role.
  EXPECT_EQ(Str(Api("POST", col, json::object{{"userID", uid}, {"role", "developer"}}).body, "role"),
            "developer");
  EXPECT_THAT(Names(Api("GET", col), "email"), ::testing::Contains(emulator::kSampleOutsider));

  EXPECT_EQ(Api("POST", col, json::object{{"userID", uid}, {"role", "owner"}}).status, 400);
  EXPECT_EQ(Api("POST", col, json::object{{"userID", "0123456789abcdef0123456789abcdef"},
                                          {"role", "viewer"}})
                .status,
            400);
  EXPECT_EQ(Api("DELETE", col, json::object{{"userID", uid}}).status, 204);
  EXPECT_THAT(Names(Api("GET", col), "email"),
              ::testing::Not(::testing::Contains(emulator::kSampleOutsider)));
  EXPECT_EQ(Api("DELETE", col, json::object{{"userID", uid}}).status, 404);
}

TEST_F(EmulatorRest, DeletionsThatWouldStrandRecordsAreRefused) {
  std::string project = "/projects/" + ProjectID();
  struct Case {
    const char* what;
    std::string path;
    json::object body;
  };
  std::vector<Case> cases = {
      {"a repository an application builds from",
       project + "/repositories/" + platform->IdOf(project + "/repositories", "sample-repo"), {}},
      {"a host an application uses", project + "/hosts/" + platform->IdOf(project + "/hosts", "sample-host"),
       {}},
      {"a pod flavor in use", "/podflavors", {{"id", platform->IdOf("/podflavors", "small")}}},
      {"a tenant with projects", "/tenants", {{"id", platform->IdOf("/tenants", "sample-tenant")}}},
      {"the caller's own account", "/users", {{"id", platform->IdOf("/users", emulator::kAdminEmail)}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    auto a = Api("DELETE", k.path, k.body.empty() ? json::value(nullptr) : json::value(k.body));
    EXPECT_EQ(a.status, 409) << a.text;
  }
  // Deleting the project takes its records along; then the tenant can go.
  EXPECT_EQ(Api("DELETE", project).status, 204);
  EXPECT_EQ(Api("GET", project + "/applications").status, 404);
  EXPECT_EQ(Api("DELETE", "/tenants", json::object{{"id", platform->IdOf("/tenants", "sample-tenant")}})
                .status,
            204);
  // An account's tokens go with it.
  std::string token = MemberToken(emulator::kSampleViewer);
  EXPECT_EQ(Api("DELETE", "/users", json::object{{"id", platform->IdOf("/users", emulator::kSampleViewer)}})
                .status,
            204);
  EXPECT_EQ(Api("GET", "/auth/session", nullptr, token).status, 401);
}

TEST_F(EmulatorRest, TokensAreMintedListedAndRevoked) {
  auto minted = Api("POST", "/tokens", json::object{{"name", "ci-runner"}, {"expiresInDays", 30}});
  ASSERT_EQ(minted.status, 201) << minted.text;
  std::string secret = Str(minted.body, "token");
  EXPECT_TRUE(secret.starts_with(client::kTokenPrefix)) << secret;
  EXPECT_TRUE(IsTime(minted.body.at("expiresAt")));
  std::string id = Str(minted.body, "id");

  EXPECT_EQ(Api("GET", "/auth/session", nullptr, secret).status, 200);
  auto listed = Api("GET", "/tokens");
  EXPECT_THAT(listed.text, ::testing::Not(HasSubstr(secret)));
  bool found = false;
  for (const auto& t : listed.body.as_array()) {
    if (Str(t, "id") != id) continue;
    found = true;
    EXPECT_EQ(Str(t, "name"), "ci-runner");
    EXPECT_TRUE(secret.starts_with(Str(t, "prefix")));
    EXPECT_GT(Str(t, "prefix").size(), client::kTokenPrefix.size());
    EXPECT_TRUE(IsTime(t.at("createdAt")));
    EXPECT_TRUE(IsTime(t.at("lastUsedAt")));
    EXPECT_TRUE(IsTime(t.at("expiresAt")));
  }
  EXPECT_TRUE(found);
  // A member sees only their own tokens.
  EXPECT_THAT(Api("GET", "/tokens", nullptr, MemberToken()).text, ::testing::Not(HasSubstr(id)));

  EXPECT_EQ(Api("DELETE", "/tokens", json::object{{"id", id}}).status, 204);
  auto refused = Api("GET", "/auth/session", nullptr, secret);
  EXPECT_EQ(refused.status, 401);
  EXPECT_THAT(Str(refused.body, "error"), HasSubstr("revoked"));

  for (int days : {-1, 366}) {
    EXPECT_EQ(Api("POST", "/tokens", json::object{{"name", "x"}, {"expiresInDays", days}}).status, 400);
  }
  EXPECT_EQ(Api("POST", "/tokens", json::object{{"name", "x"}, {"expiresInDays", "30"}}).status, 400);
}

TEST_F(EmulatorRest, AuthenticationFailuresAre401) {
  std::string expiring = platform->MintToken(emulator::kSampleDeveloper, 1);
  EXPECT_EQ(Api("GET", "/auth/session", nullptr, expiring).status, 200);
  platform->AdvanceClock(std::chrono::hours(25));

  httplib::Client c("127.0.0.1", platform->Port());
  struct Case {
    const char* what;
    httplib::Headers headers;
  };
  std::vector<Case> cases = {
      {"missing", {}},
      {"not bearer", {{"Authorization", "Basic dXNlcjpwdw=="}}},
      {"unknown", {{"Authorization", "Bearer tsr_0000000000000000"}}},
      {"expired", {{"Authorization", "Bearer " + expiring}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    auto res = c.Get("/api/v1/projects", k.headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
    auto body = json::parse(res->body);
    EXPECT_FALSE(Str(body, "error").empty());
  }
}

TEST_F(EmulatorRest, RolesLimitWhatAccountsMayDo) {
  std::string dev = MemberToken(emulator::kSampleDeveloper);
  std::string viewer = MemberToken(emulator::kSampleViewer);
  std::string outsider = MemberToken(emulator::kSampleOutsider);
  std::string project = "/projects/" + ProjectID();
  struct Case {
    const char* what;
    std::string token, method, path;
    json::value body;
    int status;
  };
  std::vector<Case> cases = {
      {"member reads totals", dev, "GET", "/administration", nullptr, 403},
      {"member creates a tenant", dev, "POST", "/tenants", json::object{{"name", "t"}}, 403},
      {"member creates a zone", dev, "POST", "/dnszones", json::object{{"zone", "a.example.com"}}, 403},
      {"member changes settings", dev, "PUT", "/settings/observability",
       json::object{{"retentionSeconds", 60}}, 403},
      {"member reads settings", dev, "GET", "/settings/observability", nullptr, 403},
      {"member lists the accounts", dev, "GET", "/users", nullptr, 403},
      {"member lists the tenants it works in", dev, "GET", "/tenants", nullptr, 200},
      {"member lists the pod flavors", dev, "GET", "/podflavors", nullptr, 200},
      {"viewer reads applications", viewer, "GET", project + "/applications", nullptr, 200},
      {"viewer writes a secret", viewer, "POST", project + "/secrets",
       json::object{{"name", "s"}, {"values", {{"K", "v"}}}}, 403},
      {"developer writes a secret", dev, "POST", project + "/secrets",
       json::object{{"name", "s"}, {"values", {{"K", "v"}}}}, 201},
      {"developer grants a role", dev, "POST", project + "/members",
       json::object{{"userID", platform->IdOf("/users", emulator::kSampleOutsider)}, {"role", "viewer"}},
       403},
      {"outsider reads the project", outsider, "GET", project + "/applications", nullptr, 403},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    auto a = Api(k.method, k.path, k.body, k.token);
    EXPECT_EQ(a.status, k.status) << a.text;
    if (k.status >= 400) {
      EXPECT_FALSE(Str(a.body, "error").empty());
    }
  }
  // Members see only their projects, with their role in each.
  EXPECT_EQ(Api("GET", "/projects", nullptr, outsider).text, "[]");
  auto mine = Api("GET", "/projects", nullptr, viewer);
  ASSERT_EQ(mine.body.as_array().size(), 1u);
  EXPECT_EQ(Str(mine.body.as_array()[0], "role"), "viewer");
  auto session = Api("GET", "/auth/session", nullptr, dev);
  EXPECT_EQ(Str(session.body.at("user"), "email"), emulator::kSampleDeveloper);
  EXPECT_FALSE(session.body.at("user").at("platformAdmin").as_bool());
}

TEST_F(EmulatorRest, BadRequestsGetJSONErrors) {
  httplib::Client c("127.0.0.1", platform->Port());
  httplib::Headers auth{{"Authorization", "Bearer " + platform->AdminToken()}};
  std::string apps = "/api/v1/projects/" + ProjectID() + "/applications";
  struct Case {
    const char* what;
    std::string method, path, body;
    int status;
    const char* error;
  };
  std::vector<Case> cases = {
      {"malformed JSON", "POST", apps, "{\"name\": ", 400, "malformed JSON"},
      {"not an object", "POST", apps, "[1,2]", 400, "JSON object"},
      {"empty body", "POST", "/api/v1/tenants", "", 400, "JSON object"},
      {"name of the wrong type", "POST", "/api/v1/tenants", R"({"name": 5})", 400, "name must be a text"},
      {"spec of the wrong type", "POST", apps, R"({"name": "x", "spec": "no"})", 400, "spec must be an object"},
      {"missing repository", "POST", apps, R"({"name": "x", "spec": {}})", 400, "spec.repositoryID"},
      {"unknown path", "GET", "/api/v1/widgets", "", 404, "no such endpoint"},
      {"outside the API", "GET", "/index.html", "", 404, "no such endpoint"},
      {"unknown project", "GET", "/api/v1/projects/0123456789abcdef0123456789abcdef/hosts", "", 404,
       "not found"},
      {"method on a read-only kind", "POST", "/api/v1/projects/" + ProjectID() + "/builds", "{}", 405,
       "not allowed"},
      {"PATCH", "PATCH", "/api/v1/projects", "{}", 405, "not allowed"},
      {"oversized body", "POST", apps, std::string(8 * 1024 * 1024 + 1, ' '), 413, "8 MiB"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    httplib::Result res = k.method == "GET"  ? c.Get(k.path, auth)
                          : k.method == "POST" ? c.Post(k.path, auth, k.body, "application/json")
                                               : c.Patch(k.path, auth, k.body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, k.status);
    boost::system::error_code ec;
    auto body = json::parse(res->body, ec);
    ASSERT_FALSE(ec) << res->body;
    EXPECT_THAT(Str(body, "error"), HasSubstr(k.error));
    if (k.status == 405) {
      EXPECT_FALSE(res->get_header_value("Allow").empty());
    }
  }
  // Still serving.
  EXPECT_EQ(Api("GET", "/auth/session").status, 200);
}

TEST_F(EmulatorRest, JournalRecordsWhatWasSentAndAnswered) {
  platform->ClearRequests();
  size_t before = platform->RequestCount();
  Api("POST", "/tenants", json::object{{"name", "journal"}});
  Api("GET", "/nowhere");
  auto seen = platform->Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(platform->RequestCount(), before + 2);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/api/v1/tenants");
  EXPECT_EQ(json::parse(seen[0].body), (json::object{{"name", "journal"}}));
  EXPECT_EQ(seen[0].contentType, "application/json");
  EXPECT_EQ(seen[0].authorization, "Bearer " + platform->AdminToken());
  EXPECT_EQ(seen[0].status, 201);
  EXPECT_EQ(seen[1].status, 404);
}

TEST_F(EmulatorRest, RetentionWindowsStayUnderTheMaximum) {
  auto current = Api("GET", "/settings/observability");
  ASSERT_EQ(current.status, 200);
  double max = current.body.at("maxRetentionSeconds").to_number<double>();
  EXPECT_EQ(Api("PUT", "/settings/observability", json::object{{"logRetentionSeconds", max + 1}}).status,
            400);
  EXPECT_EQ(Api("PUT", "/settings/observability", json::object{{"logRetentionSeconds", 0}}).status, 400);
  EXPECT_EQ(Api("PUT", "/settings/observability", json::object{{"logRetentionSeconds", "1h"}}).status,
            400);
  auto changed = Api("PUT", "/settings/observability",
                     json::object{{"retentionSeconds", max}, {"logRetentionSeconds", 3600},
                                  {"requestRetentionSeconds", 60.5}});
  ASSERT_EQ(changed.status, 200) << changed.text;
  auto now = Api("GET", "/settings/observability").body;
  EXPECT_EQ(now.at("retentionSeconds").to_number<double>(), max);
  EXPECT_EQ(now.at("logRetentionSeconds").to_number<double>(), 3600);
  EXPECT_EQ(now.at("requestRetentionSeconds").to_number<double>(), 60.5);
}

TEST_F(EmulatorRest, ConcurrentWritesAllLand) {
  std::string col = "/projects/" + ProjectID() + "/secrets";
  constexpr int kThreads = 4, kEach = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      httplib::Client c("127.0.0.1", platform->Port());
      httplib::Headers auth{{"Authorization", "Bearer " + platform->AdminToken()}};
      for (int i = 0; i < kEach; ++i) {
        std::string name = "s-" + std::to_string(t) + "-" + std::to_string(i);
        c.Post("/api/v1" + col, auth,
               json::serialize(json::object{{"name", name}, {"values", {{"K", "v"}}}}),
               "application/json");
      }
    });
  }
  for (auto& th : threads) th.join();
  auto listed = Api("GET", col);
  std::set<std::string> ids;
  for (const auto& r : listed.body.as_array()) ids.insert(Str(r, "id"));
  EXPECT_EQ(ids.size(), 2u + kThreads * kEach);  // the two sample secrets and the new ones
}

}  // namespace
}  // namespace tr::testing
