// The sample tenant (--sample) and the generated data set (--records N).
#include <cstdio>
#include <stdexcept>

#include "emulator.h"
#include "platform.h"

namespace tr::emulator {

namespace json = boost::json;

namespace {

json::object Must(const Reply& r, const char* what) {
  if (r.status < 200 || r.status > 299) {
    throw std::logic_error(std::string("loading ") + what + ": " + json::serialize(r.body));
  }
  return r.body.is_object() ? r.body.as_object() : json::object();
}

const char* const kSampleCertificatePEM =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBszCCAVmgAwIBAgIUEmulatedSampleCertificateForWebSampleTestMAoGCCqGSM49BAMC\n"
    "-----END CERTIFICATE-----\n";
const char* const kSampleKeyPEM =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgEmulatedSampleKey\n"
    "-----END PRIVATE KEY-----\n";

}  // namespace

void Platform::LoadSample() {
  using std::chrono::hours;
  // Date the sample back, so that ages and newest-first orders look lived in.
  auto saved = offset_;
  offset_ = saved - hours(24 * 30);
  lastStamp_ = {};

  Must(Call("POST", "/dnszones", json::object{{"zone", kSampleZone}}), "the DNS zone");
  Must(Call("POST", "/podflavors",
            json::object{{"name", "small"},
                         {"spec", json::object{{"cpu", "250m"},
                                               {"memory", "256Mi"},
                                               {"ephemeralStorage", "1Gi"},
                                               {"description", "Small web workloads"}}}}),
       "pod flavor small");
  std::string medium = Field(
      Must(Call("POST", "/podflavors",
                json::object{{"name", "medium"},
                             {"spec", json::object{{"cpu", "1"},
                                                   {"memory", "1Gi"},
                                                   {"ephemeralStorage", "5Gi"},
                                                   {"description", "General services"}}}}),
           "pod flavor medium"),
      "id");
  std::string small = IdOf("/podflavors", "small");
  Must(Call("POST", "/certificates",
            json::object{{"name", kSampleCertificate},
                         {"domain", kSampleCertificate},
                         {"certificate", kSampleCertificatePEM},
                         {"privateKey", kSampleKeyPEM}}),
       "the certificate");

  std::string tenantAdmin = AddUser(kSampleTenantAdmin, "secret", false);
  std::string dev = AddUser(kSampleDeveloper, "secret", false);
  std::string viewer = AddUser(kSampleViewer, "secret", false);
  AddUser(kSampleOutsider, "secret", false);
  std::string tenant = Field(
      Must(Call("POST", "/tenants", json::object{{"name", kSampleTenant}, {"adminUserID", tenantAdmin}}),
           "the tenant"),
      "id");

  offset_ += hours(24);
  std::string pid = Field(Must(Call("POST", "/projects",
                                    json::object{{"name", kSampleProject}, {"tenantID", tenant}}),
                               "the project"),
                          "id");
  std::string base = "/projects/" + pid;
  Must(Call("POST", base + "/members", json::object{{"userID", dev}, {"role", "developer"}}),
       "a member");
  Must(Call("POST", base + "/members", json::object{{"userID", viewer}, {"role", "viewer"}}),
       "a member");

  offset_ += hours(24);
  std::string repo = Field(
      Must(Call("POST", base + "/repositories",
                json::object{{"name", kSampleRepository},
                             {"spec", json::object{{"provider", "github"},
                                                   {"url", "https://git.example.com/sample/sample-repo.git"},
                                                   {"webhookMode", "signed"}}},
                             {"credentials", json::object{{"password", "emulated-repository-token"}}}}),
           "the repository"),
      "id");
  std::string host = Field(
      Must(Call("POST", base + "/hosts",
                json::object{{"name", kSampleHost}, {"spec", json::object{{"hostname", kSampleCertificate}}}}),
           "the host"),
      "id");
  Must(Call("POST", base + "/secrets",
            json::object{{"name", "sample-env"},
                         {"spec", json::object{{"type", "line"}}},
                         {"values", json::object{{"DATABASE_URL", "postgres://db.sample.test/app"},
                                                 {"LOG_LEVEL", "info"}}}}),
       "a secret");
  Must(Call("POST", base + "/secrets",
            json::object{{"name", "sample-files"},
                         {"spec", json::object{{"type", "file"}, {"confidential", false}}},
                         {"values", json::object{{"config.yaml", "greeting: hello\n"}}}}),
       "a secret");

  offset_ += hours(24);
  auto appSpec = [&](int port, int replicas, bool exposed, const char* strategy) {
    json::object s{{"repositoryID", repo}, {"type", "service"},      {"port", port},
                   {"replicas", replicas}, {"exposed", exposed},     {"strategy", strategy},
                   {"dockerfile", "Dockerfile"}, {"branchRegex", ".*"}, {"tagRegex", "^v[0-9].*"},
                   {"autoPromote", false}};
    return s;
  };
  json::object web = appSpec(8080, 2, true, "rolling");
  web["hostID"] = host;
  web["podFlavorID"] = small;
  web["path"] = "/";
  std::string webID = Field(
      Must(Call("POST", base + "/applications", json::object{{"name", kSampleWebApp}, {"spec", web}}),
           "an application"),
      "id");
  json::object api = appSpec(9090, 1, false, "manual");
  api["podFlavorID"] = medium;
  Must(Call("POST", base + "/applications", json::object{{"name", kSampleApi}, {"spec", api}}),
       "an application");

  // One finished build of the web application, two hours old, with its release.
  offset_ = saved - hours(2);
  std::string buildID = Field(Must(Call("POST", base + "/applications/" + webID + "/build",
                                        json::object{{"ref", "main"}}),
                                   "a build"),
                              "id");
  if (pace_.Timed()) {
    offset_ += std::chrono::seconds(pace_.seconds);
    CatchUp();
  } else {
    for (int i = 0; i < 2 * pace_.pollsPerPhase + 1; ++i) {
      Must(Call("GET", base + "/builds/" + buildID, nullptr), "a build");
    }
  }
  offset_ = saved;
}

void Platform::LoadRecords(int n) {
  std::string tenant = Field(Must(Call("POST", "/tenants", json::object{{"name", "bench-tenant"}}),
                                  "the bench tenant"),
                             "id");
  std::string pid = Field(Must(Call("POST", "/projects",
                                    json::object{{"name", "bench-project"}, {"tenantID", tenant}}),
                               "the bench project"),
                          "id");
  std::string repo = Field(
      Must(Call("POST", "/projects/" + pid + "/repositories",
                json::object{{"name", "bench-repo"},
                             {"spec", json::object{{"url", "https://git.example.com/bench/bench-repo.git"},
                                                   {"provider", "github"},
                                                   {"webhookMode", "signed"}}}}),
           "the bench repository"),
      "id");
  // Straight into the collections: the per-record checks would cost n squared.
  Records& apps = Col(pid + "/applications");
  Records& secrets = Col(pid + "/secrets");
  Records& users = Col("users");
  apps.reserve(apps.size() + n);
  secrets.reserve(secrets.size() + n);
  users.reserve(users.size() + n);
  char name[64];
  for (int i = 1; i <= n; ++i) {
    std::snprintf(name, sizeof name, "app-%05d", i);
    apps.push_back({{"id", NewID()},
                    {"name", name},
                    {"kind", Row(Kind::Applications).kindText},
                    {"createdAt", Stamp()},
                    {"spec", json::object{{"repositoryID", repo},
                                          {"type", "service"},
                                          {"port", 8080},
                                          {"replicas", 1},
                                          {"exposed", false},
                                          {"strategy", "rolling"}}},
                    {"status", json::object{{"phase", "Pending"}, {"message", "waiting for the first build"}}}});
    std::snprintf(name, sizeof name, "secret-%05d", i);
    std::string sid = NewID();
    secrets.push_back({{"id", sid},
                       {"name", name},
                       {"kind", Row(Kind::Secrets).kindText},
                       {"createdAt", Stamp()},
                       {"spec", json::object{{"type", "line"}, {"confidential", true}, {"keys", json::array{"VALUE"}}}},
                       {"status", json::object{{"phase", "Ready"}}}});
    hidden_[sid] = json::object{{"VALUE", std::to_string(i)}};
    std::snprintf(name, sizeof name, "user-%05d@bench.test", i);
    std::string uid = NewID();
    users.push_back({{"id", uid},
                     {"email", name},
                     {"platformAdmin", false},
                     {"kind", Row(Kind::Users).kindText},
                     {"createdAt", Stamp()}});
  }
}

}  // namespace tr::emulator
