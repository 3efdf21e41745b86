// Loading manifests at start: records written as apply writes them, what the
// manifests lack filled in and told, refusals that name their document.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "../e2e/fixture.h"

namespace tr::testing {
namespace {

namespace json = boost::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The record of a listing called name (by name or e-mail), or null.
json::value Named(const json::array& records, const std::string& name) {
  for (const auto& r : records) {
    // Accounts are found by their e-mail, other records by name. The first match in listing order
    // is returned as a copy, so it outlives the listing passed in.
    if (Str(r, "name") == name || Str(r, "email") == name) return r;
  }
  return nullptr;
}

std::vector<std::string> Names(const json::array& records) {
  std::vector<std::string> out;
  // Keeps the order of the listing, which lets a test check the order as well as the names.
  for (const auto& r : records) out.push_back(Str(r, "name"));
  return out;
}

// The project is the one used for documents that do not name their own. The sample is not switched
// on here, so a test that wants it has to set that itself.
emulator::Options Loading(std::vector<std::string> paths, std::string project = "shop") {
  emulator::Options o;
  o.load = std::move(paths);
  o.project = std::move(project);
  return o;
}

// Holds ten documents, each a record of its own, which gives the "10 created" expected below. Only
// the first has an apiVersion, so it may be left out. In this raw string the \n of the certificate
// stays two characters, and YAML turns it into a line end inside the double quotes.
const char* const kShop = R"(apiVersion: tessarune/v1
kind: Tenant
metadata: {name: acme}
spec: {adminEmail: owner@acme.test}
---
kind: project
metadata: {name: shop, tenant: acme}
---
# kinds go by any of their words, in any letter case
kind: Repo
metadata: {name: src}
spec: {url: "https://git.example.com/acme/src.git"}
credentials: {token: t}
---
kind: APP
metadata: {name: web}
spec: {repository: src, exposed: true, podFlavor: small, replicas: 3}
---
kind: Secret
metadata: {name: db}
data: {PASSWORD: pw, USER: 42}
---
kind: Secret
metadata: {name: bare}
---
kind: zones
metadata: {name: acme.test}
---
kind: Host
metadata: {name: www.acme.test}
---
kind: cert
spec: {domain: www.acme.test}
credentials: {certificate: "-----BEGIN CERTIFICATE-----\nx\n-----END CERTIFICATE-----\n", privateKey: k}
---
kind: account
metadata: {name: dev@acme.test}
spec: {platformAdmin: "Yes"}
)";

TEST(EmulatorLoad, ManifestsAreWrittenAsApplyWritesThemAndWhatTheyLackIsTold) {
  TempDir dir;
  const std::string file = dir.file("shop.yaml");
  WriteFile(file, kShop);
  // Loading happens in the constructor, so the records and notes are complete on the next line and
  // a refused manifest throws from here.
  emulator::Emulator e(Loading({file}));
  const std::string tenant = e.IdOf("/tenants", "acme");
  const std::string owner = e.IdOf("/users", "owner@acme.test");
  const std::string pid = e.IdOf("/projects", "shop");
  // All project addresses below are built from this id, so the test cannot usefully go on without
  // it.
  ASSERT_FALSE(pid.empty());
  // The manifest names the administrator by e-mail. The record holds the id of the account, which
  // the load had to make first.
  EXPECT_EQ(Str(Named(e.List("/tenants"), "acme"), "adminUserID"), owner);
  EXPECT_EQ(Str(Named(e.List("/projects"), "shop"), "tenantID"), tenant);
  // The manifest gives the quoted text "Yes", and the record must hold a real boolean.
  EXPECT_EQ(Named(e.List("/users"), "dev@acme.test").at("platformAdmin"), true);

  const std::string p = "/projects/" + pid;
  const json::value repo = Named(e.List(p + "/repositories"), "src");
  // The token itself was in the manifest; here the record is checked only for saying that there is
  // one.
  EXPECT_EQ(text(repo, "spec.hasCredentials"), "true");
  // The provider is a default and not read off the URL, whose host is git.example.com.
  EXPECT_EQ(text(repo, "spec.provider"), "github");
  EXPECT_EQ(text(repo, "spec.webhookMode"), "signed");
  const json::value web = Named(e.List(p + "/applications"), "web");
  EXPECT_EQ(text(web, "spec.repositoryID"), Str(repo, "id"));
  EXPECT_EQ(text(web, "spec.podFlavorID"), e.IdOf("/podflavors", "small"));
  // Of these keys the manifest sets only replicas. The other values are the defaults an
  // application gets.
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"type", "service"}, {"port", "8080"}, {"replicas", "3"}, {"strategy", "rolling"},
           {"dockerfile", "Dockerfile"}, {"branchRegex", ".*"}, {"tagRegex", "^v[0-9].*"}, {"path", "/"}}) {
    EXPECT_EQ(text(web, "spec." + key), value) << key;
  }
  // The repository's name served only to find its id and must not be left in the stored spec.
  EXPECT_FALSE(web.at("spec").as_object().contains("repository"));
  const json::value db = Named(e.List(p + "/secrets"), "db");
  // The record lists the names of the keys without their values. USER has the number 42 in the
  // manifest, which is accepted like a text.
  EXPECT_EQ(text(db, "spec.keys"), R"(["PASSWORD","USER"])");
  EXPECT_EQ(text(db, "spec.confidential"), "true");
  EXPECT_EQ(text(Named(e.List(p + "/secrets"), "bare"), "spec.keys"), R"(["VALUE"])");
  EXPECT_EQ(text(Named(e.List(p + "/hosts"), "www.acme.test"), "spec.hostname"), "www.acme.test");
  // Host and certificate are linked by the domain alone, although the certificate's document comes
  // after the host's.
  EXPECT_EQ(text(Named(e.List(p + "/hosts"), "www.acme.test"), "spec.hasCertificate"), "true");
  EXPECT_EQ(text(Named(e.List("/certificates"), "www.acme.test"), "status.phase"), "Ready");

  // ElementsAre fixes the number and order of the notes: they follow the documents that caused
  // them, and the summary comes last. The account and the pod flavor made with defaults are not in
  // its count, which stays at 10.
  EXPECT_THAT(e.Notes(),
              ElementsAre("made with defaults: account owner@acme.test, for the administrator of tenant \"acme\"",
                          "made with defaults: pod flavor \"small\", which application \"web\" names",
                          "placeholder values for secret \"bare\" in project shop: VALUE",
                          "placeholder password for account dev@acme.test",
                          "loaded " + file + ": 10 created, 0 updated"));

  // Loaded twice, every record is found and updated in place.
  emulator::Emulator twice(Loading({file, file}));
  // The first pass over the file creates the records and the second finds them by name, so the
  // last note counts ten updates and no creation.
  EXPECT_EQ(twice.Notes().back(), "loaded " + file + ": 0 created, 10 updated");
  EXPECT_EQ(twice.List("/projects").size(), 1u);
}

TEST(EmulatorLoad, TheProjectOfTheLoadIsMadeWhenMissing) {
  emulator::Emulator e(Loading({}, "demo"));
  const json::value demo = Named(e.List("/projects"), "demo");
  ASSERT_TRUE(demo.is_object());
  // No document asks for a tenant, but a project must belong to one, so the default tenant is made
  // first. The notes below keep that order.
  EXPECT_EQ(Str(demo, "tenantID"), e.IdOf("/tenants", emulator::kDefaultTenant));
  EXPECT_THAT(e.Notes(), ElementsAre("made with defaults: tenant \"default\", for project \"demo\"",
                                     "made with defaults: project \"demo\" in tenant \"default\""));
  // With the sample, its records are the ones a document's names find.
  emulator::Options o = Loading({}, emulator::kSampleProject);
  o.sample = true;
  // ElementsAre() without arguments matches only an empty list: the sample already has the
  // project, so nothing is made. The temporary emulator lives until the end of this statement,
  // long enough for its notes to be read.
  EXPECT_THAT(emulator::Emulator(o).Notes(), ElementsAre());
}

TEST(EmulatorLoad, ADirectoryLoadsItsManifestFilesInByteOrderOfTheirNames) {
  TempDir dir;
  const std::string d = dir.file("manifests");
  // Makes the manifests directory together with the nested one, so the files below can be written
  // straight away.
  std::filesystem::create_directories(d + "/nested");
  auto zone = [](const char* name) { return std::string("kind: DNSZone\nmetadata: {name: ") + name + "}\n"; };
  // Written before A.YML on purpose for the check: the order of writing must not show in the
  // result. By bytes 'A' (0x41) comes before 'b' (0x62).
  WriteFile(d + "/b.yaml", zone("b.example.test"));
  WriteFile(d + "/A.YML", zone("a.example.test"));
  WriteFile(d + "/c.json", R"({"kind": "DNSZone", "metadata": {"name": "c.example.test"}})");
  // This is broken YAML, so the load would fail if a file in a directory were read whatever its
  // extension.
  WriteFile(d + "/notes.txt", "not: [a manifest");
  // A valid manifest one level down. Its zone must be missing from the result, as subdirectories
  // are not entered.
  WriteFile(d + "/nested/d.yaml", zone("d.example.test"));
  // Has the same extension as the skipped file, but is passed by its own path below and is
  // therefore loaded.
  WriteFile(dir.file("named.txt"), zone("e.example.test"));
  emulator::Emulator e(Loading({d, dir.file("named.txt")}));
  EXPECT_THAT(Names(e.List("/dnszones")),
              ElementsAre("a.example.test", "b.example.test", "c.example.test", "e.example.test"));
}

TEST(EmulatorLoad, ARefusedDocumentNamesItsFileAndItself) {
  TempDir dir;
  // One path serves all cases. Its content is replaced in each round, so the expected prefix stays
  // the same.
  const std::string f = dir.file("m.yaml");
  struct Case {
    // The error is given without the file name, which the comparison below puts in front.
    std::string manifest, project, error;
  };
  const std::vector<Case> cases = {
      {"kind: Widget\nmetadata: {name: w}", "shop",
       "widget \"w\": unknown kind \"Widget\"; the kinds are tenants, users, projects, certificates, dnszones, "
       "podflavors, tokens, members, applications, repositories, secrets, hosts, builds, releases"},
      {"apiVersion: tessarune/v2\nkind: Host\nmetadata: {name: h}", "shop",
       "host \"h\": unsupported apiVersion \"tessarune/v2\"; use tessarune/v1"},
      {"kind: Build\nmetadata: {name: b}", "shop", "build \"b\": build records are made by builds, not loaded"},
      {"kind: accesstoken\nmetadata: {name: t}", "shop",
       "accesstoken \"t\": tokens are not loaded; --user EMAIL prints a token at start"},
      {"kind: membership\nmetadata: {name: m}", "shop",
       "membership \"m\": members are not loaded; grant roles through the API once the emulator runs"},
      {"kind: Host\nmetadata: {}", "shop", "host \"\": metadata.name is required"},
      {"kind: Host\nmetadata: {name: h}", "",
       "host \"h\": no project: set metadata.project, or start the emulator with --project NAME"},
      {"kind: Application\nmetadata: {name: a}\nspec: {repository: r, port: 70000}", "shop",
       "application \"a\": spec.port must be a whole number between 1 and 65535"},
      {"kind: Application\nmetadata: {name: a}", "shop",
       "application \"a\": a repository is required: set spec.repository to the repository name"},
      {"kind: Repository\nmetadata: {name: r}", "shop", "repository \"r\": spec.url is required"},
      {"apiVersion: tessarune/v1\nmetadata: {name: x}", "shop", "line 1, column 1: every document needs a kind"},
      {"kind: Host\nmetadata: {name: h}\n---\nkind: Host\nkind: Secret\n", "shop",
       "line 5, column 1: the key kind is there twice"},
      {"kind: Secret\nmetadata: {name: s}\ndata: [a]", "shop",
       "line 3, column 7: data must be a mapping of names to texts"},
      {"- kind: Host", "shop", "line 1, column 1: a document must be a mapping of apiVersion, kind, metadata and spec"},
      {"kind: Host\nmetadata: {name: [h\n", "shop", "line 3, column 1: end of sequence flow not found"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.manifest);
    WriteFile(f, k.manifest);
    // The emulator is made inside the lambda because its constructor is what throws.
    EXPECT_EQ(ErrorOf([&] { emulator::Emulator e(Loading({f}, k.project)); }), f + ": " + k.error);
  }
  // A path that does not exist is refused as well, with the path itself in front since there is no
  // document to name.
  EXPECT_EQ(ErrorOf([&] { emulator::Emulator e(Loading({dir.file("missing")})); }),
            dir.file("missing") + ": no such file or directory");
}

}  // namespace
}  // namespace tr::testing
