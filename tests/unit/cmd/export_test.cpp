// export against a scripted platform: what it refuses before any request.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "command_test.h"
#include "resource/export.h"
#include "test_support.h"

namespace tr::testing {
namespace {

class ExportTest : public ProjectTest {};

// Every kind export writes, in the order it writes them: a kind after the
// kinds it names, the kinds of a project after projects.
const std::string kExported =
    "users, certificates, dnszones, podflavors, tenants, projects, repositories, secrets, hosts, "
    "applications";

TEST_F(ExportTest, RefusesBeforeAnyRequest) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"export", "builds"}, "builds are not exported; export writes " + kExported},
      {{"export", "tokens"}, "tokens are not exported; export writes " + kExported},
      {{"export", "member/dev@example.com"},
       "members are not exported; export writes " + kExported},
      {{"export", "--all-kinds", "secrets"}, "--all-kinds takes no kinds"},
      {{"export", "-o", "name"}, "export writes manifests; use -o yaml (the default) or -o json"},
      {{"export", "-o", "table"}, "export writes manifests; use -o yaml (the default) or -o json"},
      {{"export", "-f", dir.file("out"), "-o", "json"}, "-f writes YAML files; leave -o out"},
      {{"export", "secret/ "}, R"("secret/ " names no record; use KIND/NAME)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_TRUE(FailedWith(run(c.args), c.error));
  }
  EXPECT_TRUE(platform.requests().empty());
}

// Records of the platform kinds as the platform lists them, with what it
// keeps or works out: identifiers, roles, status, timestamps, switches.
class PlatformExportTest : public CommandTest {
 protected:
  static constexpr const char* kAda = "0a000000000000000000000000000001";
  static constexpr const char* kAcme = "7e000000000000000000000000000001";
  static constexpr const char* kGoneUser = "0a0000000000000000000000000000ff";
  static constexpr const char* kGoneTenant = "7e0000000000000000000000000000ff";

  PlatformExportTest() {
    platform.json(api("/users"),
                  std::string(R"([{"id":")") + kAda +
                      R"(","email":"ada@example.com","platformAdmin":true,"kind":"User",)"
                      R"("createdAt":"2026-01-02T03:04:05Z"}])");
    platform.json(api("/tenants"),
                  std::string(R"([{"id":")") + kAcme + R"(","name":"acme","adminUserID":")" +
                      kAda + R"(","role":"platform-admin","status":{"phase":"Active"}},)"
                      R"({"id":"7e000000000000000000000000000002","name":"solo","role":"member"},)"
                      R"({"id":"7e000000000000000000000000000003","name":"orphan","adminUserID":")" +
                      kGoneUser + R"("}])");
    platform.json(api("/projects"),
                  std::string(R"([{"id":")") + kShop + R"(","name":"shop","tenantID":")" + kAcme +
                      R"(","role":"tenant-admin","kind":"Project","status":{"phase":"Active"}},)"
                      R"({"id":")" + kOther + R"(","name":"lost","tenantID":")" + kGoneTenant +
                      R"("}])");
    platform.json(api("/certificates"),
                  R"([{"id":"c1","name":"web","spec":{"domain":"web.example.com",)"
                  R"("hasCertificate":true},"status":{"phase":"Ready"}},)"
                  R"({"id":"c2","name":"api.example.com","spec":{"domain":"api.example.com",)"
                  R"("hasCertificate":false},"status":{"phase":"Pending"}}])");
    platform.json(api("/dnszones"),
                  R"([{"id":"z1","name":"example.com","zone":"example.com",)"
                  R"("createdAt":"2026-01-02T03:04:05Z","status":{"phase":"Ready"}}])");
    platform.json(api("/podflavors"),
                  R"([{"id":"f1","name":"small","spec":{"cpu":"250m","memory":"256Mi",)"
                  R"("ephemeralStorage":"1Gi","description":"Small web workloads"}},)"
                  // A platform that returns what it should keep to itself.
                  R"({"id":"f2","name":"leaky","spec":{"cpu":"1","password":"pw-1","token":"tk-2",)"
                  R"("privateKey":"pk-3","values":{"A":"v-4"},"data":"d-5","credentials":{},)"
                  R"("registry":{"auth":[{"token":"tk-6"}]},"memory":"1Gi"}}])");
  }
};

TEST_F(PlatformExportTest, EachKindAsApplyTakesIt) {
  const std::string password =
      "# To add by hand (the platform never returns it): spec.password: the account's password\n";
  auto leftOut = [](const std::string& key) {
    return "# To add by hand (the platform never returns it): spec." + key +
           ": secret material, left out of the export\n";
  };
  struct Case {
    std::string kind, out;
  };
  const std::vector<Case> cases = {
      {"users", password +
                    "apiVersion: tessarune/v1\nkind: User\nmetadata:\n    name: ada@example.com\n"
                    "spec:\n    platformAdmin: true\n"},
      // The administrator by e-mail; an account that cannot be found stays
      // an identifier, which apply takes too; no administrator, no spec.
      {"tenants",
       "apiVersion: tessarune/v1\nkind: Tenant\nmetadata:\n    name: acme\n"
       "spec:\n    adminEmail: ada@example.com\n---\n"
       "apiVersion: tessarune/v1\nkind: Tenant\nmetadata:\n    name: solo\n---\n"
       "apiVersion: tessarune/v1\nkind: Tenant\nmetadata:\n    name: orphan\n"
       "spec:\n    adminUserID: " + std::string(kGoneUser) + "\n"},
      {"projects",
       "apiVersion: tessarune/v1\nkind: Project\nmetadata:\n    name: shop\n    tenant: acme\n"
       "---\n"
       "apiVersion: tessarune/v1\nkind: Project\nmetadata:\n    name: lost\n    tenant: " +
           std::string(kGoneTenant) + "\n"},
      // Uploaded key material is named; a certificate the platform obtains has none.
      {"certificates",
       "# To add by hand (the platform never returns it): credentials: certificate and "
       "privateKey, the PEM chain and its key\n"
       "apiVersion: tessarune/v1\nkind: Certificate\nmetadata:\n    name: web\n"
       "spec:\n    domain: web.example.com\n---\n"
       "apiVersion: tessarune/v1\nkind: Certificate\nmetadata:\n    name: api.example.com\n"
       "spec:\n    domain: api.example.com\n"},
      {"dnszones", "apiVersion: tessarune/v1\nkind: DNSZone\nmetadata:\n    name: example.com\n"},
      {"podflavors",
       "apiVersion: tessarune/v1\nkind: PodFlavor\nmetadata:\n    name: small\n"
       "spec:\n    cpu: 250m\n    memory: 256Mi\n    ephemeralStorage: 1Gi\n"
       "    description: Small web workloads\n---\n" +
           leftOut("password") + leftOut("token") + leftOut("privateKey") + leftOut("values") +
           leftOut("data") + leftOut("credentials") + leftOut("registry") +
           "apiVersion: tessarune/v1\nkind: PodFlavor\nmetadata:\n    name: leaky\n"
           "spec:\n    cpu: \"1\"\n    memory: 1Gi\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    auto r = run({"export", c.kind});
    ASSERT_TRUE(Succeeded(r));
    EXPECT_EQ(r.out, c.out);
    for (const char* secret : {"pw-1", "tk-2", "pk-3", "v-4", "d-5", "tk-6"}) {
      EXPECT_EQ(r.out.find(secret), std::string::npos) << secret;
    }
  }
}

TEST_F(PlatformExportTest, NeedsNoProjectAndWritesInDependencyOrder) {
  // No default project anywhere: platform kinds ask for none.
  TempDir dir;
  auto r = run({"export", "project/shop", "tenant/acme", "user/ada@example.com", "-f",
                dir.file("out")});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out, "user/ada@example.com written to " + dir.file("out") +
                       "/01-user-ada_example.com.yaml\n"
                       "tenant/acme written to " + dir.file("out") + "/02-tenant-acme.yaml\n"
                       "project/shop written to " + dir.file("out") + "/03-project-shop.yaml\n");
  for (const auto& req : platform.requests()) EXPECT_EQ(req.method, "GET") << req.path;

  // A project kind among them still needs the project.
  EXPECT_TRUE(FailedWith(run({"export", "tenants", "secrets"}),
                         "a project is required: pass -p/--project NAME, or run tessarune-cli "
                         "config set-project NAME"));
}

TEST_F(PlatformExportTest, TenantKeepsItsAdministratorsIdentifierWhenAccountsCannotBeRead) {
  platform.on("GET", api("/users"), 403, R"({"error":"platform administrators only"})");
  auto r = run({"export", "tenant/acme"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out, "apiVersion: tessarune/v1\nkind: Tenant\nmetadata:\n    name: acme\n"
                   "spec:\n    adminUserID: " + std::string(kAda) + "\n");
}

// What export writes, apply takes back: exactly the kinds with a body
// builder, each after every kind it names and, for a project's kinds, after
// projects.
TEST(ExportKinds, AreTheKindsApplyTakesEachAfterWhatItNames) {
  const auto order = resource::exportKinds();
  auto at = [&](const std::string& plural) {
    return std::find(order.begin(), order.end(), &resource::mustKind(plural)) - order.begin();
  };
  for (const resource::Kind& k : resource::kinds()) {
    SCOPED_TRACE(k.plural);
    const bool exported = at(k.plural) < static_cast<std::ptrdiff_t>(order.size());
    EXPECT_EQ(exported, k.payload && k.refusal.empty());
    if (!exported) continue;
    EXPECT_FALSE(k.manifestKind.empty());
    for (const resource::Relation& r : k.relations) {
      EXPECT_LT(at(r.collection), at(k.plural)) << r.collection;
    }
    if (k.projectScoped()) {
      EXPECT_LT(at("projects"), at(k.plural));
    }
  }
}

TEST(ExportFileName, NumbersSortAndNamesStaySafe) {
  const auto& secret = resource::mustKind("secrets");
  struct Case {
    std::size_t index, count;
    std::string name, file;
  };
  const std::vector<Case> cases = {
      {1, 5, "db", "01-secret-db.yaml"},
      {7, 120, "db", "007-secret-db.yaml"},
      {1, 1, "a/../b", "01-secret-a_.._b.yaml"},
      {1, 1, "..", "01-secret-_..yaml"},
      {1, 1, "", "01-secret-_.yaml"},
      {1, 1, "Équipe web", "01-secret-__quipe_web.yaml"},
      {1, 1, std::string(300, 'x'), "01-secret-" + std::string(100, 'x') + ".yaml"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resource::exportFileName(c.index, c.count, secret, c.name), c.file) << c.name;
  }
}

}  // namespace
}  // namespace tr::testing
