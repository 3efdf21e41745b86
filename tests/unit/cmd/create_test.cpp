// The create commands against a scripted platform: the exact requests each
// subcommand sends, what it prints, and the refusals that write nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "base/strings.h"
#include "command_test.h"
#include "resource/kinds.h"

namespace tr::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

const std::string kAcme = "7e000000000000000000000000000001";
const std::string kRoot = "0a000000000000000000000000000007";
const std::string kRepo = "4e000000000000000000000000000001";
const std::string kHost = "40000000000000000000000000000001";
const std::string kSmall = "f0000000000000000000000000000001";

class CreateTest : public ProjectTest {
 protected:
  CreateTest() {
    platform.json(api("/tenants"), R"([{"id":")" + kAcme + R"(","name":"acme"}])");
    platform.json(api("/users"), R"([{"id":")" + kRoot + R"(","email":"root@acme.test"}])");
    platform.json(api("/podflavors"), R"([{"id":")" + kSmall + R"(","name":"small"}])");
    platform.json(api("/dnszones"), "[]");
    platform.json(api("/certificates"), "[]");
    platform.json(shopPath("repositories"), R"([{"id":")" + kRepo + R"(","name":"shop-src"}])");
    platform.json(shopPath("hosts"), R"([{"id":")" + kHost + R"(","name":"www"}])");
    platform.json(shopPath("applications"), R"([{"id":"a1","name":"web"}])");
    platform.json(shopPath("secrets"), "[]");
    for (const std::string& path :
         {api("/projects"), api("/tenants"), api("/users"), api("/podflavors"), api("/dnszones"),
          api("/certificates"), shopPath("repositories"), shopPath("hosts"),
          shopPath("applications"), shopPath("secrets"), shopPath("members")}) {
      platform.on("POST", path, [](const Recorded& r) {
        // The platform answers with the record it stored.
        auto stored = boost::json::parse(r.body).as_object();
        stored["id"] = "9e000000000000000000000000000009";
        Reply reply;
        reply.status = 201;
        reply.body = boost::json::serialize(stored);
        return reply;
      });
    }
  }

  // The write requests only, as "METHOD path" and the body parsed.
  struct Write {
    std::string request;
    boost::json::value body;
  };
  std::vector<Write> writes() const {
    std::vector<Write> w;
    for (const auto& r : platform.requests()) {
      if (r.method == "GET") continue;
      w.push_back({r.method + " " + r.path, r.body.empty() ? nullptr : boost::json::parse(r.body)});
    }
    return w;
  }
  std::vector<std::string> reads() const {
    std::vector<std::string> lines;
    for (const auto& r : platform.requests()) {
      if (r.method == "GET") lines.push_back(r.path);
    }
    return lines;
  }
};

// One create command, its standard input, the reads it makes, the one write
// and the line it prints.
struct Case {
  std::vector<std::string> args;
  std::string input;
  std::vector<std::string> reads;
  std::string post;  // the path of the POST
  std::string body;  // JSON
  std::string line;
};

class CreateRequests : public CreateTest {
 protected:
  void check(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(Join(c.args, " "));
      platform.clear();
      auto r = run(c.args, c.input);
      ASSERT_TRUE(Succeeded(r));
      EXPECT_EQ(r.out, c.line + "\n");
      EXPECT_EQ(r.err, "");
      std::vector<std::string> want;
      for (const std::string& path : c.reads) want.push_back("GET " + path);
      std::vector<std::string> got;
      for (const std::string& path : reads()) got.push_back("GET " + path);
      EXPECT_TRUE(SameRequests(got, want));
      auto w = writes();
      ASSERT_EQ(w.size(), 1u);
      EXPECT_EQ(w[0].request, "POST " + c.post);
      EXPECT_EQ(w[0].body, boost::json::parse(c.body));
    }
  }
};

TEST_F(CreateRequests, PlatformKinds) {
  check({
      {{"create", "project", "shop2", "--tenant", "ACME"},
       "",
       {api("/projects"), api("/tenants")},
       api("/projects"),
       R"({"name":"shop2","tenantID":")" + kAcme + R"("})",
       "project/shop2 created"},
      {{"create", "projects", " shop3 ", "--tenant", kAcme},
       "",
       {api("/projects"), api("/tenants")},
       api("/projects"),
       R"({"name":"shop3","tenantID":")" + kAcme + R"("})",
       "project/shop3 created"},
      {{"create", "dnszone", " apps.test "},
       "",
       {api("/dnszones")},
       api("/dnszones"),
       R"({"zone":"apps.test"})",
       "dnszone/apps.test created"},
      {{"create", "tenant", "globex"},
       "",
       {api("/tenants")},
       api("/tenants"),
       R"({"name":"globex"})",
       "tenant/globex created"},
      {{"create", "tenants", "globex", "--admin-email", "ROOT@acme.test"},
       "",
       {api("/tenants"), api("/users")},
       api("/tenants"),
       R"({"name":"globex","adminUserID":")" + kRoot + R"("})",
       "tenant/globex created"},
      {{"create", "user", "dev@acme.test", "--password", "s3cret"},
       "",
       {api("/users")},
       api("/users"),
       R"({"email":"dev@acme.test","password":"s3cret","platformAdmin":false})",
       "user/dev@acme.test created"},
      {{"create", "account", "ops@acme.test", "--password", "flag", "--password-stdin",
        "--platform-admin"},
       "piped pass\n",
       {api("/users")},
       api("/users"),
       R"({"email":"ops@acme.test","password":"piped pass","platformAdmin":true})",
       "user/ops@acme.test created"},
      {{"create", "podflavor", "tiny"},
       "",
       {api("/podflavors")},
       api("/podflavors"),
       R"({"name":"tiny","spec":{"cpu":"","memory":""}})",
       "podflavor/tiny created"},
      {{"create", "flavor", "web-small", "--cpu", "250m", "--memory", "256Mi", "--storage", "1Gi",
        "--description", "web tier"},
       "",
       {api("/podflavors")},
       api("/podflavors"),
       R"({"name":"web-small","spec":{"cpu":"250m","memory":"256Mi","ephemeralStorage":"1Gi",)"
       R"("description":"web tier"}})",
       "podflavor/web-small created"},
  });
}

TEST_F(CreateRequests, HostsAndRepositories) {
  check({
      {{"create", "host", "web"},
       "",
       {api("/projects"), shopPath("hosts")},
       shopPath("hosts"),
       R"({"name":"web","spec":{"hostname":"web"}})",
       "host/web created"},
      // Named like the stored host's identifier: a host of its own.
      {{"create", "host", kHost},
       "",
       {api("/projects"), shopPath("hosts")},
       shopPath("hosts"),
       R"({"name":")" + kHost + R"(","spec":{"hostname":")" + kHost + R"("}})",
       "host/" + kHost + " created"},
      {{"create", "hosts", "api", "--hostname", "api.shop.test"},
       "",
       {api("/projects"), shopPath("hosts")},
       shopPath("hosts"),
       R"({"name":"api","spec":{"hostname":"api.shop.test"}})",
       "host/api created"},
      {{"create", "repo", "lib", "--url", "https://github.com/acme/lib"},
       "",
       {api("/projects"), shopPath("repositories")},
       shopPath("repositories"),
       R"({"name":"lib","spec":{"url":"https://github.com/acme/lib","provider":"github",)"
       R"("webhookMode":"signed"}})",
       "repository/lib created"},
      {{"create", "repository", "lib", "--url", "https://gitlab.com/acme/lib", "--provider",
        "gitlab", "--username", "oauth2", "--password-stdin", "--webhook-secret", "hook",
        "--webhook-mode", "legacy"},
       "glpat-token\n",
       {api("/projects"), shopPath("repositories")},
       shopPath("repositories"),
       R"({"name":"lib","spec":{"url":"https://gitlab.com/acme/lib","provider":"gitlab",)"
       R"("webhookMode":"legacy","username":"oauth2"},)"
       R"("credentials":{"password":"glpat-token","webhookSecret":"hook"}})",
       "repository/lib created"},
  });
}

TEST_F(CreateRequests, Applications) {
  const std::string defaults =
      R"("type":"service","port":8080,"replicas":1,"strategy":"rolling","dockerfile":"Dockerfile",)"
      R"("branchRegex":".*","tagRegex":"^v[0-9].*","autoPromote":false,"repositoryID":")" +
      kRepo + R"(")";
  const std::vector<std::string> reads = {api("/projects"), shopPath("applications"),
                                          shopPath("repositories")};
  check({
      {{"create", "application", "shop-web", "--repository", "shop-src"},
       "",
       reads,
       shopPath("applications"),
       R"({"name":"shop-web","spec":{"exposed":false,)" + defaults + "}}",
       "application/shop-web created"},
      {{"create", "app", "shop-web", "--repository", "shop-src", "--exposed"},
       "",
       reads,
       shopPath("applications"),
       R"({"name":"shop-web","spec":{"exposed":true,"path":"/",)" + defaults + "}}",
       "application/shop-web created"},
      {{"create", "app", "shop-web", "--repository", "shop-src", "--exposed", "--path", "/api",
        "--env", "B=3,4", "--env", "A=1", "--run-as-user", "0"},
       "",
       reads,
       shopPath("applications"),
       R"({"name":"shop-web","spec":{"exposed":true,"path":"/api","runAsUser":0,)"
       R"("environment":[{"name":"A","value":"1"},{"name":"B","value":"3,4"}],)" +
           defaults + "}}",
       "application/shop-web created"},
      {{"create",
        "applications",
        "shop-web",
        "--repository",
        kRepo,
        "--host",
        "www",
        "--pod-flavor",
        "small",
        "--rewrite-path",
        "/v1",
        "--type",
        "job",
        "--port",
        "9000",
        "--replicas",
        "3",
        "--strategy",
        "manual",
        "--dockerfile",
        "build/Dockerfile",
        "--branch-regex",
        "^main$",
        "--tag-regex",
        "^rel-",
        "--auto-promote",
        "--run-as-user",
        "1000"},
       "",
       {api("/projects"), shopPath("applications"), shopPath("hosts"), api("/podflavors")},
       shopPath("applications"),
       R"({"name":"shop-web","spec":{"type":"job","port":9000,"replicas":3,"exposed":false,)"
       R"("strategy":"manual","dockerfile":"build/Dockerfile","branchRegex":"^main$",)"
       R"("tagRegex":"^rel-","autoPromote":true,"rewritePath":"/v1","runAsUser":1000,)"
       R"("repositoryID":")" +
           kRepo + R"(","hostID":")" + kHost + R"(","podFlavorID":")" + kSmall + R"("}})",
       "application/shop-web created"},
  });
}

TEST_F(CreateRequests, SecretsAndCertificates) {
  WriteFile(home.file("a.txt"), "line one\nline two\n");
  WriteFile(home.file("tls.crt"), "-----BEGIN CERTIFICATE-----\nMIIB\n");
  WriteFile(home.file("tls.key"), "-----BEGIN PRIVATE KEY-----\nMIIE\n");
  check({
      {{"create", "secret", "cfg", "--from-literal", "A=1", "--from-file",
        "C=" + home.file("a.txt"), "--from-literal", "B=x=y,z"},
       "",
       {api("/projects"), shopPath("secrets")},
       shopPath("secrets"),
       R"({"name":"cfg","spec":{"type":"line","confidential":true},)"
       R"("values":{"A":"1","B":"x=y,z","C":"line one\nline two\n"}})",
       "secret/cfg created"},
      {{"create", "secrets", "files", "--type", "file", "--from-file",
        "ca.pem=" + home.file("a.txt")},
       "",
       {api("/projects"), shopPath("secrets")},
       shopPath("secrets"),
       R"({"name":"files","spec":{"type":"file","confidential":false},)"
       R"("values":{"ca.pem":"line one\nline two\n"}})",
       "secret/files created"},
      {{"create", "secret", "files", "--type", "file", "--confidential", "--from-literal", "K=v"},
       "",
       {api("/projects"), shopPath("secrets")},
       shopPath("secrets"),
       R"({"name":"files","spec":{"type":"file","confidential":true},"values":{"K":"v"}})",
       "secret/files created"},
      {{"create", "certificate", "shop.test"},
       "",
       {api("/certificates")},
       api("/certificates"),
       R"({"name":"shop.test","domain":"shop.test"})",
       "certificate/shop.test created"},
      {{"create", "cert", "ignored.test", "--domain", "*.shop.test", "--name", "wildcard",
        "--certificate", home.file("tls.crt"), "--private-key", "-"},
       "-----BEGIN PRIVATE KEY-----\nPIPED\n",
       {api("/certificates")},
       api("/certificates"),
       R"({"name":"wildcard","domain":"*.shop.test",)"
       R"("certificate":"-----BEGIN CERTIFICATE-----\nMIIB\n",)"
       R"("privateKey":"-----BEGIN PRIVATE KEY-----\nPIPED\n"})",
       "certificate/wildcard created"},
  });
}

TEST_F(CreateTest, OtherFormatsPrintTheStoredRecord) {
  for (const char* format : {"json", "yaml"}) {
    SCOPED_TRACE(format);
    auto r = run({"create", "dnszone", "apps.test", "-o", format});
    ASSERT_TRUE(Succeeded(r));
    EXPECT_THAT(r.out, HasSubstr("9e000000000000000000000000000009"));
    EXPECT_THAT(r.out, Not(HasSubstr("dnszone/apps.test created")));
  }
  // -o name: the kind/name line of the record, as listings print it.
  auto named = run({"create", "dnszone", "apps.test", "-o", "name"});
  ASSERT_TRUE(Succeeded(named));
  EXPECT_EQ(named.out, "dnszone/apps.test\n");
  auto r = run({"create", "dnszone", "apps.test", "-o", "json"});
  EXPECT_EQ(boost::json::parse(r.out),
            boost::json::parse(R"({"id":"9e000000000000000000000000000009","zone":"apps.test"})"));
}

// The platform's refusal of what a create command sent names the field;
// the command names the flag that set it, as a whole word wherever it
// stands, and the refusal is still the platform's (its hint included).
TEST_F(CreateTest, RefusalsNameTheFlagNotTheField) {
  struct Case {
    std::vector<std::string> args;
    std::string post, refusal, error;
  } cases[] = {
      {{"create", "app", "api", "--repository", "shop-src", "--port", "0"},
       shopPath("applications"), "spec.port must be a whole number between 1 and 65535",
       "--port must be a whole number between 1 and 65535"},
      // The body carries identifiers where the flags gave names.
      {{"create", "app", "api", "--repository", "shop-src", "--pod-flavor", "small"},
       shopPath("applications"), "spec.podFlavorID names a retired flavor; spec.repositoryID too.",
       "--pod-flavor names a retired flavor; --repository too."},
      {{"create", "app", "api", "--repository", "shop-src", "--env", "A=1"},
       shopPath("applications"), "spec.environment must be a list, not spec.environments",
       "--env must be a list, not spec.environments"},
      {{"create", "app", "api", "--repository", "shop-src", "--branch-regex", "("},
       shopPath("applications"), "branchRegex: missing ) in spec.branchRegex",
       "--branch-regex: missing ) in --branch-regex"},
      // A word of a sentence is no field.
      {{"create", "app", "api", "--repository", "shop-src"}, shopPath("applications"),
       "port 8080 is taken on this host", "port 8080 is taken on this host"},
      {{"create", "repository", "lib", "--url", "https://git.test/o/lib", "--webhook-mode", "x"},
       shopPath("repositories"), "spec.webhookMode must be signed or legacy",
       "--webhook-mode must be signed or legacy"},
      {{"create", "repository", "lib", "--url", "https://git.test/o/lib", "--password", "t"},
       shopPath("repositories"), "credentials.password was refused by the Git host",
       "--password was refused by the Git host"},
      {{"create", "tenant", "globex", "--admin-email", "root@acme.test"}, api("/tenants"),
       "adminUserID must be an account of the tenant", "--admin-email must be an account of the tenant"},
      {{"create", "podflavor", "big", "--storage", "lots"}, api("/podflavors"),
       "spec.ephemeralStorage must be a quantity such as 1Gi", "--storage must be a quantity such as 1Gi"},
      {{"create", "member", "--user", "root@acme.test"}, shopPath("members"),
       "userID is not an account", "--user is not an account"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Join(c.args, " "));
    platform.on("POST", c.post, 422, R"({"error":")" + c.refusal + R"("})");
    auto r = run(c.args);
    EXPECT_TRUE(FailedWith(r, c.error));
  }
  platform.on("POST", api("/dnszones"), 401, R"({"error":"token revoked"})");
  auto r = run({"create", "dnszone", "apps.test"});
  EXPECT_TRUE(FailedWith(r, "token revoked"));
  EXPECT_THAT(r.err, HasSubstr("\nHint: the access token is missing, expired, or revoked."));
}

TEST_F(CreateTest, MemberGrantsARoleWithItsOwnRequest) {
  platform.json(shopPath("members"), "[]");
  for (const char* format : {"table", "name"}) {
    SCOPED_TRACE(format);
    platform.clear();
    auto r = run({"create", "member", "--user", "Root@ACME.test", "-o", format});
    ASSERT_TRUE(Succeeded(r));
    EXPECT_EQ(r.out, std::string("member/Root@ACME.test") +
                         (format == std::string("table") ? " granted developer on project shop" : "") +
                         "\n");
    EXPECT_EQ(reads(), (std::vector<std::string>{api("/projects"), api("/users")}));
    auto w = writes();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].request, "POST " + shopPath("members"));
    EXPECT_EQ(w[0].body, boost::json::parse(R"({"userID":")" + kRoot + R"(","role":"developer"})"));
  }
  platform.clear();
  auto r = run({"create", "members", "-p", kShop, "--user", kRoot, "--role", " Viewer "});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out, "member/" + kRoot + " granted  Viewer  on project shop\n");
  ASSERT_EQ(writes().size(), 1u);
  EXPECT_EQ(writes()[0].body,
            boost::json::parse(R"({"userID":")" + kRoot + R"(","role":" Viewer "})"));
}

TEST_F(CreateTest, RefusalsWriteNothing) {
  platform.json(api("/projects"), kProjectsJSON);
  struct Refusal {
    std::vector<std::string> args;
    std::string input, error;
  };
  const std::vector<Refusal> cases = {
      {{"create", "project", "SHOP", "--tenant", "acme"}, "", R"(project "SHOP" already exists)"},
      {{"create", "application", "WEB", "--repository", "shop-src"},
       "",
       R"(application "WEB" already exists)"},
      {{"create", "project", "new", "--tenant", "acme", "-o", "xml"},
       "",
       R"(unsupported output "xml"; use table, json, yaml, or name)"},
      {{"create", "member", "--user", "root@acme.test", "-o", "xml"},
       "",
       R"(unsupported output "xml"; use table, json, yaml, or name)"},
      {{"create", "project", "new"}, "", "a tenant is required: pass --tenant NAME"},
      {{"create", "host", "caf\xe9", "-p", "shop"}, "", "metadata.name: not UTF-8 text"},
      {{"create", "host", "www2", "-p", "shop", "--hostname", "caf\xe9.test"}, "",
       "--hostname: not UTF-8 text"},
      {{"create", "repository", "lib", "-p", "shop", "--url", "https://bot:Pa55@git.test/o/lib"},
       "",
       "--url must not carry a password: pass it with --password-stdin, or under credentials "
       "in a manifest"},
      {{"create", "project", "new", "--tenant", "initech"},
       "",
       R"(tenant "initech" not found; run tessarune-cli get tenants)"},
      {{"create", "tenant", "globex", "--admin-email", "nobody@acme.test"},
       "",
       R"(account "nobody@acme.test" not found)"},
      {{"create", "user", "dev@acme.test"}, "", "--password or --password-stdin is required"},
      {{"create", "user", "dev@acme.test", "--password-stdin"},
       " \n",
       "no password read from standard input"},
      {{"create", "user", "dev@acme.test", "--password-stdin"},
       std::string(65537, 'p'),
       "standard input holds more than 65536 bytes"},
      {{"create", "user", "dev@acme.test", "--password", "   "},
       "",
       "--password is required: the platform stores a fresh hash on every create and update"},
      {{"create", "application", "new"},
       "",
       "a repository is required: set --repository to the repository name"},
      {{"create", "application", "new", "--host", "nohost"}, "", R"(host "nohost" not found)"},
      {{"create", "application", "new", "--repository", "shop-src", "--pod-flavor", "huge"},
       "",
       R"(podflavor "huge" not found)"},
      {{"create", "application", "new", "--env", "PLAIN"},
       "",
       R"(--env: expects KEY=VALUE, got "PLAIN")"},
      {{"create", "application", "new", "--env", "A=1", "--env", "A=2"},
       "",
       R"(--env: "A" is given twice)"},
      {{"create", "secret", "cfg", "--from-literal", "A=1", "--from-literal", "A=2"},
       "",
       R"(--from-literal: "A" is given twice)"},
      {{"create", "application", "new", "--port", "80.5"},
       "",
       R"(invalid argument "80.5" for "--port" flag: not an integer)"},
      {{"create", "repository", "lib", "--password-stdin"},
       "",
       "no repository token read from standard input"},
      {{"create", "secret", "cfg"},
       "",
       "at least one value is required in data, or use --from-literal KEY=VALUE"},
      {{"create", "secret", "cfg", "--from-literal", "=hunter2"},
       "",
       R"(--from-literal: expects KEY=VALUE, got "=****")"},
      {{"create", "secret", "cfg", "--from-file", "ca.pem="},
       "",
       R"(--from-file expects KEY=PATH, got "ca.pem=")"},
      {{"create", "certificate"},
       "",
       "--domain is required, for example --domain shop.example.com"},
      {{"create", "certificate", "shop.test", "--certificate", "./tls.crt"},
       "",
       "--certificate and --private-key must be used together"},
      {{"create", "certificate", "shop.test", "--certificate", "-", "--private-key", "-"},
       "CHAIN AND KEY",
       "only one of --certificate and --private-key can read standard input"},
      {{"create", "certificate", "shop.test", "--certificate", "-", "--private-key", "./tls.key"},
       std::string(4 * 1024 * 1024 + 1, 'c'),
       "standard input holds more than 4194304 bytes"},
      {{"create", "dnszone", "a.test", "b.test"}, "", "accepts 1 arg(s), received 2"},
      {{"create", "project"}, "", "accepts 1 arg(s), received 0"},
      {{"create", "certificate", "a.test", "b.test"}, "", "accepts at most 1 arg(s), received 2"},
      {{"create", "member", "extra"},
       "",
       R"(unknown command "extra" for "tessarune-cli create member")"},
      {{"create", "member"}, "", "an account email or identifier is required"},
      {{"create", "aplication", "web"},
       "",
       R"(unknown command "aplication" for "tessarune-cli create")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Join(c.args, " "));
    platform.clear();
    auto r = run(c.args, c.input);
    EXPECT_TRUE(FailedWith(r, c.error));
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(writes(), IsEmpty());
    // No secret value ever shows in what the command printed.
    EXPECT_THAT(r.err, Not(HasSubstr("hunter2")));
  }
}

TEST_F(CreateTest, GroupAlonePrintsItsHelp) {
  auto r = run({"create"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_THAT(r.out, HasSubstr("Create one resource using flags instead of a file."));
  for (const char* sub : {"project", "tenant", "user", "repository", "application", "secret",
                          "host", "certificate", "dnszone", "podflavor", "member"}) {
    EXPECT_THAT(r.out, HasSubstr("  " + std::string(sub) + " ")) << sub;
  }
  EXPECT_THAT(platform.requests(), IsEmpty());
}

TEST_F(CreateTest, EveryWordOfAKindNamesItsSubcommand) {
  for (const resource::Kind& kind : resource::kinds()) {
    if (kind.readOnly || kind.plural == "tokens") continue;  // no create subcommand
    std::vector<std::string> words = kind.aliases;
    words.push_back(kind.plural);
    for (const std::string& word : words) {
      auto r = run({"create", word, "--help"});
      ASSERT_TRUE(Succeeded(r)) << word;
      EXPECT_THAT(r.out, HasSubstr("  tessarune-cli create " + kind.singular + " ")) << word;
    }
  }
  EXPECT_THAT(platform.requests(), IsEmpty());
}

TEST_F(CreateTest, SecretFlagsPointToTheirSaferForm) {
  struct Help {
    std::vector<std::string> args;
    std::string flagHelp;
  };
  const std::vector<Help> cases = {
      {{"create", "user", "--help"},
       "account password (visible in the process list; prefer --password-stdin)"},
      {{"create", "repository", "--help"},
       "access token used to clone and call the Git API (visible in the process list; prefer "
       "--password-stdin)"},
      {{"create", "repository", "--help"},
       "secret that signs incoming webhooks (visible in the process list; prefer "
       "credentials.webhookSecret in a file for tessarune-cli apply -f)"},
      {{"create", "secret", "--help"},
       "value KEY=VALUE (repeatable; visible in the process list; prefer --from-file)"},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    ASSERT_TRUE(Succeeded(r));
    EXPECT_THAT(r.out, HasSubstr(c.flagHelp));
  }
}

// The words bash offers for the command line typed so far (the last word is
// the one being completed), with the generated completion script loaded.
std::vector<std::string> bashCompletes(const std::string& script, const std::string& typed) {
  TempDir dir;
  WriteFile(dir.file("complete.bash"), script);
  const std::string cmd =
      "bash -c 'source \"$0\"; COMP_WORDS=(\"$@\"); "
      "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); __tessarune_cli_complete; "
      "printf \"%s\\n\" \"${COMPREPLY[@]}\"' " +
      dir.file("complete.bash") + " " + typed;
  std::vector<std::string> words;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return words;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) {
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty()) words.push_back(line);
  }
  pclose(p);
  std::sort(words.begin(), words.end());
  return words;
}

TEST_F(CreateTest, CompletionOffersSubcommandsAndTheirFlags) {
  auto r = run({"completion", "bash"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_THAT(bashCompletes(r.out, "tessarune-cli create a"),
              ElementsAre("account", "accounts", "app", "application", "applications", "apps"));
  EXPECT_THAT(bashCompletes(r.out, "tessarune-cli -p shop create application --r"),
              ElementsAre("--replicas", "--repository", "--request-timeout", "--rewrite-path",
                          "--run-as-user"));
  EXPECT_THAT(bashCompletes(r.out, "tessarune-cli create cert --p"),
              ElementsAre("--private-key", "--project"));
}

}  // namespace
}  // namespace tr::testing
