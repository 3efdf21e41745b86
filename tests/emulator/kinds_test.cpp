// What the emulator says of each record kind, kind by kind: the methods each
// address takes, the kind text of its records, the word its messages use for
// one record, and what goes when a record other records hang on is deleted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <httplib.h>

#include "../e2e/fixture.h"

namespace tr::testing {
namespace {

namespace json = boost::json;

// Has the shape of an identifier but belongs to no record, so a 404 that names it comes from the
// lookup and not from a malformed address.
const std::string kUnknownID = "0123456789abcdef0123456789abcdef";

class EmulatorKinds : public PlatformTest {
 protected:
  std::string Project() const { return "/projects/" + ProjectID(); }
};

// PATCH is taken nowhere, so every address answers either 405 with the
// methods it does take, or 404 when the path is no address at all.
TEST_F(EmulatorKinds, EveryAddressNamesTheMethodsItTakes) {
  const std::string p = Project(), x = "/" + kUnknownID;
  // The methods are compared as one text with the Allow header, so their order matters as well as
  // their number.
  const char* const any = "GET, POST, PUT, DELETE";
  struct Case {
    std::string path;
    const char* allow;  // nullptr: no such endpoint
  };
  // Platform-wide kinds have no address per record, so "/tenants/ID" is no endpoint. Members
  // follow the same rule although they live inside a project. Builds and releases take only GET
  // there, as they come from the build and rollback actions. The unknown identifier in paths with
  // an allow text shows that the method is refused before any record is looked up.
  std::vector<Case> cases = {
      // Platform-wide kinds: one address, the identifier travels in the body.
      {"/tenants", any}, {"/users", any}, {"/certificates", any}, {"/dnszones", any},
      {"/podflavors", any}, {"/tokens", "GET, POST, DELETE"},
      {"/tenants" + x, nullptr}, {"/users" + x, nullptr}, {"/certificates" + x, nullptr},
      {"/dnszones" + x, nullptr}, {"/podflavors" + x, nullptr}, {"/tokens" + x, nullptr},
      {"/tenants" + x + "/members", nullptr},
      // Projects and the kinds inside one.
      {"/projects", "GET, POST"}, {"/projects" + x, "GET, PUT, DELETE"},
      {p + "/members", any}, {p + "/members" + x, nullptr},
      {p + "/applications", "GET, POST"}, {p + "/applications" + x, "GET, PUT, DELETE"},
      {p + "/repositories", "GET, POST"}, {p + "/repositories" + x, "GET, PUT, DELETE"},
      {p + "/secrets", "GET, POST"}, {p + "/secrets" + x, "GET, PUT, DELETE"},
      {p + "/hosts", "GET, POST"}, {p + "/hosts" + x, "GET, PUT, DELETE"},
      {p + "/builds", "GET"}, {p + "/builds" + x, "GET"},
      {p + "/releases", "GET"}, {p + "/releases" + x, "GET"},
      // Actions on one record, each on its own kind only.
      {p + "/applications" + x + "/build", "POST"}, {p + "/builds" + x + "/logs", "GET"},
      {p + "/releases" + x + "/approve", "POST"}, {p + "/releases" + x + "/rollback", "POST"},
      {p + "/applications" + x + "/logs", nullptr}, {p + "/builds" + x + "/build", nullptr},
      {p + "/hosts" + x + "/approve", nullptr}, {p + "/releases" + x + "/logs", nullptr},
      {p + "/members" + x + "/build", nullptr}, {p + "/applications" + x + "/build/more", nullptr},
      // Kinds out of their place.
      {"/members", nullptr}, {"/applications", nullptr}, {"/builds", nullptr},
      {p + "/tokens", nullptr}, {p + "/tenants", nullptr}, {p + "/projects", nullptr},
      {p + "/widgets", nullptr}, {"/widgets", nullptr},
  };
  // Talks to the server directly because the Allow header of the answer is needed. The "/api/v1"
  // prefix therefore has to be written out here.
  httplib::Client c("127.0.0.1", platform->Port());
  // The administrator's token keeps missing rights from hiding the 404 or 405 under test.
  httplib::Headers auth{{"Authorization", "Bearer " + platform->AdminToken()}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path);
    httplib::Result res = c.Patch("/api/v1" + k.path, auth, "{}", "application/json");
    // A Result without a response is false and must not be dereferenced, so the test ends here
    // when the request itself failed.
    ASSERT_TRUE(res);
    // Parsing throws on a body that is not JSON, so this also demands that refusals carry a JSON
    // body.
    std::string error = Str(json::parse(res->body), "error");
    if (k.allow) {
      EXPECT_EQ(res->status, 405);
      EXPECT_EQ(res->get_header_value("Allow"), k.allow);
      // The message must list the same methods in the same order as the header.
      EXPECT_EQ(error, std::string("method PATCH is not allowed here; use ") + k.allow);
    } else {
      EXPECT_EQ(res->status, 404);
      // The message gives the full path with its prefix, not the shortened one of the table.
      EXPECT_EQ(error, "no such endpoint: /api/v1" + k.path);
    }
  }
}

TEST_F(EmulatorKinds, RecordsCarryTheirKind) {
  const std::string p = Project();
  // The kind text is singular and has its own capitals, so it cannot be derived from the address:
  // "/dnszones" holds "DNSZone" records.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"/tenants", "Tenant"},          {"/users", "User"},
      {"/certificates", "Certificate"}, {"/dnszones", "DNSZone"},
      {"/podflavors", "PodFlavor"},    {"/tokens", "Token"},
      {"/projects", "Project"},        {p + "/members", "Member"},
      {p + "/applications", "Application"}, {p + "/repositories", "Repository"},
      {p + "/secrets", "Secret"},      {p + "/hosts", "Host"},
      {p + "/builds", "Build"},        {p + "/releases", "Release"},
  };
  for (const auto& [path, kind] : cases) {
    SCOPED_TRACE(path);
    auto records = ApiList(path);
    // The sample must hold at least one record of each kind. With an empty listing the loop below
    // would check nothing and still pass.
    EXPECT_FALSE(records.empty());
    for (const auto& r : records) EXPECT_EQ(Str(r, "kind"), kind);
  }
}

// Messages about one record name its kind with the word a person would use.
TEST_F(EmulatorKinds, MessagesNameTheKind) {
  const std::string p = Project(), q = "\"" + kUnknownID + "\"";
  // Closes the messages about kinds inside a project. Platform-wide kinds and projects themselves
  // go without it.
  const std::string inProject = " in project sample-project";
  // Builds the address up to the identifier: "hosts" gives "/projects/ID/hosts/". It captures p by
  // reference and so must not outlive it.
  auto appOf = [&](const char* kind) { return p + "/" + kind + "/"; };
  struct Case {
    std::string method, path;
    // A braced {{"id", ...}} becomes a JSON object with that key, and nullptr becomes JSON null
    // for the requests that need no body.
    json::value body;
    int status;
    std::string error;
  };
  // Every request here is refused with 404 or 409, so no case alters the records the next one
  // relies on. The identifiers from IdOf are looked up while the table is built, before the first
  // request. Names come back with the letters of the request, as "Sample-Tenant" does, but domains
  // and zones in lower case: "WEB.sample.test" is reported as "web.sample.test".
  std::vector<Case> cases = {
      {"PUT", "/tenants", {{"id", kUnknownID}}, 404, "tenant " + q + " not found"},
      {"PUT", "/users", {{"id", kUnknownID}}, 404, "account " + q + " not found"},
      {"PUT", "/certificates", {{"id", kUnknownID}}, 404, "certificate " + q + " not found"},
      {"PUT", "/dnszones", {{"id", kUnknownID}}, 404, "DNS zone " + q + " not found"},
      {"DELETE", "/podflavors", {{"id", kUnknownID}}, 404, "pod flavor " + q + " not found"},
      {"DELETE", "/tokens", {{"id", kUnknownID}}, 404, "token " + q + " not found"},
      {"GET", "/projects/" + kUnknownID, nullptr, 404, "project " + q + " not found"},
      {"GET", appOf("applications") + kUnknownID, nullptr, 404, "application " + q + " not found" + inProject},
      {"PUT", appOf("repositories") + kUnknownID, {{"name", "r"}}, 404, "repository " + q + " not found" + inProject},
      {"DELETE", appOf("secrets") + kUnknownID, nullptr, 404, "secret " + q + " not found" + inProject},
      {"GET", appOf("hosts") + kUnknownID, nullptr, 404, "host " + q + " not found" + inProject},
      {"GET", appOf("builds") + kUnknownID, nullptr, 404, "build " + q + " not found" + inProject},
      {"GET", appOf("releases") + kUnknownID, nullptr, 404, "release " + q + " not found" + inProject},
      // Names are unique within their collection, ignoring case; accounts on their e-mail.
      {"POST", "/tenants", {{"name", "Sample-Tenant"}}, 409, "tenant \"Sample-Tenant\" already exists"},
      {"POST", "/users", {{"email", "Dev@Sample.test"}, {"password", "p"}}, 409,
       "account \"Dev@Sample.test\" already exists"},
      {"POST", "/certificates", {{"domain", "WEB.sample.test"}}, 409,
       "certificate \"web.sample.test\" already exists"},
      {"POST", "/dnszones", {{"zone", "Sample.Test"}}, 409, "DNS zone \"sample.test\" already exists"},
      {"POST", "/podflavors", {{"name", "SMALL"}}, 409, "pod flavor \"SMALL\" already exists"},
      {"POST", "/projects", {{"name", "sample-PROJECT"}, {"tenantID", platform->IdOf("/tenants", "sample-tenant")}},
       409, "project \"sample-PROJECT\" already exists"},
      {"POST", p + "/applications", {{"name", "Sample-Api"}}, 409,
       "application \"Sample-Api\" already exists" + inProject},
      {"POST", p + "/repositories", {{"name", "sample-repo"}}, 409,
       "repository \"sample-repo\" already exists" + inProject},
      {"POST", p + "/secrets", {{"name", "sample-env"}}, 409, "secret \"sample-env\" already exists" + inProject},
      {"POST", p + "/hosts", {{"name", "sample-host"}}, 409, "host \"sample-host\" already exists" + inProject},
      // Records an application uses stay while it does.
      {"DELETE", appOf("repositories") + platform->IdOf(p + "/repositories", "sample-repo"), nullptr, 409,
       "repository is used by application sample-web-app; change or delete the application first"},
      {"DELETE", appOf("hosts") + platform->IdOf(p + "/hosts", "sample-host"), nullptr, 409,
       "host is used by application sample-web-app; change or delete the application first"},
      {"DELETE", "/podflavors", {{"id", platform->IdOf("/podflavors", "small")}}, 409,
       "pod flavor is used by application sample-web-app" + inProject},
  };
  for (const auto& k : cases) {
    // Many cases share a path, so the trace gives the method too.
    SCOPED_TRACE(k.method + " " + k.path);
    auto a = Api(k.method, k.path, k.body);
    EXPECT_EQ(a.status, k.status) << a.text;
    // The whole message is compared, so a change of wording in the emulator has to be made here as
    // well.
    EXPECT_EQ(Str(a.body, "error"), k.error);
  }
}

TEST_F(EmulatorKinds, TotalsCountEveryCountedKind) {
  // Compares the serialized text, so the order of the keys is fixed along with the counts. Pod
  // flavors, tokens and the kinds inside a project other than applications are not among the
  // totals.
  EXPECT_EQ(json::serialize(Api("GET", "/administration").body),
            R"({"tenants":1,"users":5,"projects":1,"certificates":1,"dnsZones":1,"applications":2})");
}

// An application's builds and releases go with it; an account's memberships
// go with the account.
TEST_F(EmulatorKinds, DeletionsTakeDependentRecordsAlong) {
  const std::string p = Project();
  // Without records to begin with, the empty listings after the deletion would prove nothing.
  ASSERT_FALSE(ApiList(p + "/builds").empty());
  ASSERT_FALSE(ApiList(p + "/releases").empty());
  // Only one of the two applications is deleted. Both listings must still end up empty, so all
  // builds and releases of the sample belong to this one.
  ASSERT_EQ(Api("DELETE", p + "/applications/" + AppID(emulator::kSampleWebApp)).status, 204);
  EXPECT_TRUE(ApiList(p + "/builds").empty());
  EXPECT_TRUE(ApiList(p + "/releases").empty());

  // Fetches the members on each call, so the same lambda shows the state before and after the
  // deletion.
  auto emails = [&] {
    std::vector<std::string> out;
    for (const auto& m : ApiList(p + "/members")) out.push_back(Str(m, "email"));
    return out;
  };
  ASSERT_THAT(emails(), ::testing::Contains(emulator::kSampleViewer));
  // Deletes the account at its platform-wide address with the id in the body. Nothing is sent to
  // the project's members, so the membership can only go as a consequence.
  ASSERT_EQ(Api("DELETE", "/users", json::object{{"id", platform->IdOf("/users", emulator::kSampleViewer)}})
                .status,
            204);
  EXPECT_THAT(emails(), ::testing::Not(::testing::Contains(emulator::kSampleViewer)));
}

}  // namespace
}  // namespace tr::testing
