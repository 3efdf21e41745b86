// create against the platform emulator with its sample data: every subcommand
// stores what it was asked for, refuses a record that exists, and prints the
// record in every format.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/strings.h"
#include "fixture.h"

namespace tr::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class CreateE2ETest : public PlatformTest {
 protected:
  // The stored record called name in the collection at path, or null.
  boost::json::value stored(const std::string& path, const std::string& name) {
    for (const auto& r : platform->List(path)) {
      if (text(r, "name") == name || text(r, "email") == name) return r;
    }
    return nullptr;
  }
  std::string projectPath(const std::string& endpoint) const {
    return "/projects/" + ProjectID() + "/" + endpoint;
  }
};

TEST_F(CreateE2ETest, EverySubcommandStoresItsRecordOnce) {
  TempDir files;
  WriteFile(files.file("ca.pem"), "-----BEGIN CERTIFICATE-----\nCA\n");
  WriteFile(files.file("tls.crt"), "-----BEGIN CERTIFICATE-----\nLEAF\n");
  WriteFile(files.file("tls.key"), "-----BEGIN PRIVATE KEY-----\nKEY\n");
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string line;
    std::string path, name;
    std::vector<std::pair<std::string, std::string>> fields;  // dotted path, text
  };
  const std::vector<Case> cases = {
      {{"create", "project", "shop", "--tenant", "sample-tenant"},
       "",
       "project/shop created",
       "/projects",
       "shop",
       {{"tenantID", platform->IdOf("/tenants", "sample-tenant")}}},
      {{"create", "tenant", "acme", "--admin-email", "DEV@sample.test"},
       "",
       "tenant/acme created",
       "/tenants",
       "acme",
       {{"adminUserID", platform->IdOf("/users", "dev@sample.test")}}},
      {{"create", "user", "new@sample.test", "--password-stdin", "--platform-admin"},
       "pw\n",
       "user/new@sample.test created",
       "/users",
       "new@sample.test",
       {{"platformAdmin", "true"}}},
      {{"create", "dnszone", "apps.example.test"},
       "",
       "dnszone/apps.example.test created",
       "/dnszones",
       "apps.example.test",
       {{"zone", "apps.example.test"}}},
      {{"create", "podflavor", "large", "--cpu", "2", "--memory", "4Gi", "--storage", "10Gi"},
       "",
       "podflavor/large created",
       "/podflavors",
       "large",
       {{"spec.cpu", "2"}, {"spec.memory", "4Gi"}, {"spec.ephemeralStorage", "10Gi"}}},
      {{"create", "host", "api-host", "-p", "sample-project", "--hostname", "api.sample.test"},
       "",
       "host/api-host created",
       projectPath("hosts"),
       "api-host",
       {{"spec.hostname", "api.sample.test"}}},
      {{"create", "repository", "lib", "-p", "sample-project", "--url",
        "https://gitlab.com/example-org/lib", "--provider", "gitlab", "--password-stdin"},
       "glpat-secret\n",
       "repository/lib created",
       projectPath("repositories"),
       "lib",
       {{"spec.provider", "gitlab"},
        {"spec.webhookMode", "signed"},
        {"spec.hasCredentials", "true"}}},
      {{"create",
        "application",
        "worker",
        "-p",
        "sample-project",
        "--repository",
        "sample-repo",
        "--type",
        "job",
        "--exposed",
        "--host",
        "sample-host",
        "--pod-flavor",
        "small",
        "--env",
        "B=2",
        "--env",
        "A=1,x",
        "--run-as-user",
        "0"},
       "",
       "application/worker created",
       projectPath("applications"),
       "worker",
       {{"spec.type", "job"},
        {"spec.path", "/"},
        {"spec.runAsUser", "0"},
        {"spec.repositoryID", platform->IdOf(projectPath("repositories"), "sample-repo")},
        {"spec.hostID", platform->IdOf(projectPath("hosts"), "sample-host")},
        {"spec.podFlavorID", platform->IdOf("/podflavors", "small")},
        {"spec.environment", R"([{"name":"A","value":"1,x"},{"name":"B","value":"2"}])"}}},
      {{"create", "secret", "ca", "-p", "sample-project", "--type", "file", "--from-file",
        "ca.pem=" + files.file("ca.pem"), "--from-literal", "mode=strict"},
       "",
       "secret/ca created",
       projectPath("secrets"),
       "ca",
       {{"spec.type", "file"},
        {"spec.confidential", "false"},
        {"spec.keys", R"(["ca.pem","mode"])"}}},
      {{"create", "certificate", "*.apps.example.test", "--certificate", files.file("tls.crt"),
        "--private-key", "-"},
       "-----BEGIN PRIVATE KEY-----\nKEY\n",
       "certificate/*.apps.example.test created",
       "/certificates",
       "*.apps.example.test",
       {{"spec.domain", "*.apps.example.test"}, {"spec.hasCertificate", "true"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Join(c.args, " "));
    auto r = Run(c.args, c.input);
    ASSERT_TRUE(Succeeded(r));
    EXPECT_EQ(r.out, c.line + "\n");
    const boost::json::value record = stored(c.path, c.name);
    ASSERT_FALSE(record.is_null());
    for (const auto& [path, want] : c.fields) EXPECT_EQ(text(record, path), want) << path;

    const size_t before = platform->List(c.path).size();
    auto again = Run(c.args, c.input);
    ASSERT_TRUE(Failed(again));
    EXPECT_THAT(again.err, HasSubstr(" already exists\n"));
    EXPECT_EQ(platform->List(c.path).size(), before);
  }
}

TEST_F(CreateE2ETest, StoredRecordInEveryFormatWithoutSecrets) {
  auto json = Run({"create", "secret", "db", "-p", "sample-project", "--from-literal",
                   "PASSWORD=hunter2", "-o", "json"});
  ASSERT_TRUE(Succeeded(json));
  const auto answer = boost::json::parse(json.out);
  EXPECT_EQ(text(answer, "name"), "db");
  EXPECT_EQ(text(answer, "spec.keys"), R"(["PASSWORD"])");
  EXPECT_THAT(json.out, Not(HasSubstr("hunter2")));

  auto yaml = Run({"create", "dnszone", "yaml.example.test", "-o", "yaml"});
  ASSERT_TRUE(Succeeded(yaml));
  EXPECT_THAT(yaml.out, HasSubstr("zone: yaml.example.test\n"));
  EXPECT_THAT(yaml.out, Not(HasSubstr("dnszone/yaml.example.test created")));
}

TEST_F(CreateE2ETest, InvalidOutputCreatesNothingAndARetrySucceeds) {
  auto bad = Run({"create", "project", "shop", "--tenant", "sample-tenant", "-o", "xml"});
  ASSERT_TRUE(Failed(bad));
  EXPECT_EQ(bad.err, "Error: unsupported output \"xml\"; use table, json, yaml, or name\n");
  EXPECT_TRUE(stored("/projects", "shop").is_null());
  auto retry = Run({"create", "project", "shop", "--tenant", "sample-tenant"});
  ASSERT_TRUE(Succeeded(retry));
  EXPECT_EQ(retry.out, "project/shop created\n");
}

TEST_F(CreateE2ETest, MemberGrantsARole) {
  auto r = Run({"create", "member", "-p", "sample-project", "--user", "OUTSIDER@sample.test",
                "--role", "viewer"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out, "member/OUTSIDER@sample.test granted viewer on project sample-project\n");
  bool granted = false;
  for (const auto& m : platform->List(projectPath("members"))) {
    if (text(m, "email") == emulator::kSampleOutsider) granted = text(m, "role") == "viewer";
  }
  EXPECT_TRUE(granted);
  // The outsider can now read the project.
  auto apps = RunAs(MemberToken(emulator::kSampleOutsider),
                    {"get", "applications", "-p", "sample-project", "-o", "name"});
  ASSERT_TRUE(Succeeded(apps));
  EXPECT_THAT(apps.out, HasSubstr("application/sample-web-app\n"));
}

TEST_F(CreateE2ETest, PlatformRefusalsPassThrough) {
  // A developer may create in the project, but not platform-wide kinds.
  const std::string dev = MemberToken(emulator::kSampleDeveloper);
  auto zone = RunAs(dev, {"create", "dnszone", "dev.example.test"});
  ASSERT_TRUE(Failed(zone));
  EXPECT_TRUE(stored("/dnszones", "dev.example.test").is_null());
  auto secret =
      RunAs(dev, {"create", "secret", "dev-cfg", "-p", "sample-project", "--from-literal", "A=1"});
  ASSERT_TRUE(Succeeded(secret));
  EXPECT_EQ(secret.out, "secret/dev-cfg created\n");
}

}  // namespace
}  // namespace tr::testing
