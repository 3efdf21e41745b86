/*
 * Runs the apply command, and diff where the two must agree, against a scripted platform and
 * checks the exit status, the text printed and the exact requests sent. The fixture's constructor
 * scripts one listing per kind; a test then scripts the writes it expects, runs a manifest through
 * apply() and reads the traffic back with sent() or writes(). Scripted answers stay in force for
 * the rest of a test, and a later one for the same method and path takes over, while
 * platform.clear() only forgets the recorded requests. The tests follow a run in order: reading
 * the input, checks that need no request, lookups, then the writes, document by document.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "base/strings.h"
#include "command_test.h"

namespace tr::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The stored records of the scripted platform, one or two per kind.
class ApplyTest : public ProjectTest {
 protected:
  // GoogleTest builds a new fixture for each test, so what one test scripts over these answers
  // does not reach the next. The values are picked to differ from what a new record would get, so
  // that a body shows whether a field was stored, defaulted or given.
  ApplyTest() {
    // The name is in capitals so that a manifest saying "web" finds it only by a comparison that
    // ignores letter case.
    platform.json(shopPath("applications"),
                  R"([{"id":"a1","name":"WEB","spec":{"repositoryID":"r1","type":"service","port":8080}}])");
    // New repositories get webhookMode "signed"; the stored "legacy" therefore proves that an
    // update keeps the stored value instead of applying the default.
    platform.json(shopPath("repositories"),
                  R"([{"id":"r1","name":"src","spec":{"url":"https://git.test/o/src","webhookMode":"legacy"}}])");
    // Type "file" and confidential false are the opposite of what a new secret gets, "line" and
    // true, so an update that fell back on the defaults would show.
    platform.json(shopPath("secrets"),
                  R"([{"id":"s1","name":"env","spec":{"type":"file","confidential":false,"keys":["A"]}}])");
    // The identifier h1 matters as well as the name: one case names a new host "H1" and must not
    // end up updating this record.
    platform.json(shopPath("hosts"), R"([{"id":"h1","name":"www","spec":{"hostname":"www.shop.test"}}])");
    platform.json(api("/users"), R"([{"id":"u1","email":"dev@shop.test"}])");
    platform.json(api("/tenants"), R"([{"id":"t1","name":"acme"}])");
    platform.json(api("/dnszones"), R"([{"id":"z1","name":"shop.test","zone":"shop.test"}])");
    // Three spec fields are stored so that a manifest giving memory alone shows cpu and
    // description being carried over by the merge.
    platform.json(api("/podflavors"),
                  R"([{"id":"f1","name":"small","spec":{"cpu":"1","memory":"1Gi","description":"d"}}])");
    // No manifest below names this certificate, so certificate documents that pass their checks
    // are created, not updated.
    platform.json(api("/certificates"), R"([{"id":"c1","name":"old.test"}])");
  }

  // apply runs "apply -f <file holding manifest>" plus extra arguments.
  Result apply(const std::string& manifest, std::vector<std::string> extra = {}) {
    // Each call overwrites the same file. Expected errors and warnings are built from this path,
    // and a test that runs diff right after apply() reads the manifest left here by the last call.
    WriteFile(home.file("manifest.yaml"), manifest);
    std::vector<std::string> args = {"apply", "-f", home.file("manifest.yaml")};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args);
  }

  // The writes among the requests sent.
  std::vector<std::string> writes() const {
    // Keeps the order of sending, so back() is the last write of the run.
    std::vector<std::string> out;
    for (const std::string& line : sent()) {
      // A recorded line starts with the method and a space. Whatever is not a GET counts as a
      // write, so an unexpected method shows up too, and a write the platform refuses is still
      // listed.
      if (!StartsWith(line, "GET ")) out.push_back(line);
    }
    return out;
  }
};

// Pins the requests and the output line for one document of each kind that can be applied, both
// for a new record and, for most kinds, for a stored one. Every case runs twice: once with prompt
// answers, once with held ones to expose reads sent ahead without need.
TEST_F(ApplyTest, SendsTheBodyOfEachKind) {
  struct Case {
    const char* name;
    std::string manifest;
    // Each entry is "METHOD path", followed for a write by a space and the JSON body as text, so
    // key order counts. The write must come last, because the loop derives the scripted answer
    // from back().
    std::vector<std::string> requests;
    std::string line;
  };
  // The defaults that follow type and port in the body of a new application. Those two stay
  // outside because their place varies: port 9090 given in the spec comes before the repository,
  // while a defaulted 8080 comes after it. The path default "/" is left out as well, since only
  // the exposed application gets it.
  const std::string defaultsAfterPort =
      R"("replicas":1,"strategy":"rolling","dockerfile":"Dockerfile","branchRegex":".*","tagRegex":"^v[0-9].*")";
  // Updates come in two shapes. Users, tenants, DNS zones and pod flavors are PUT to the
  // collection with the id in the body; projects and the records inside them are PUT to a path
  // ending in the id. Merged specs list the stored keys first, then those the manifest adds. An
  // empty host is dropped and leaves hostID alone, whereas an empty path is sent as "". For
  // platformAdmin, 'Yes' counts as true but "t" as false, and a secret's number 8080 travels as
  // the string "8080".
  const std::vector<Case> cases = {
      {"new user", "kind: User\nmetadata: {name: new@shop.test}\nspec: {password: ' s3cret ', platformAdmin: 'Yes'}\n",
       {"GET " + api("/users"),
        "POST " + api("/users") + R"( {"email":"new@shop.test","password":"s3cret","platformAdmin":true})"},
       "user/new@shop.test created"},
      {"stored user, e-mail from the spec", "kind: account\nmetadata: {name: DEV@shop.test}\nspec: {password: pw, email: dev@shop.test, platformAdmin: t}\n",
       {"GET " + api("/users"),
        "PUT " + api("/users") + R"( {"email":"dev@shop.test","password":"pw","platformAdmin":false,"id":"u1"})"},
       "user/DEV@shop.test configured"},
      {"new tenant, administrator by e-mail, metadata project ignored",
       "kind: Tenant\nmetadata: {name: globex, project: nowhere}\nspec: {adminEmail: DEV@shop.test}\n",
       {"GET " + api("/tenants"), "GET " + api("/users"),
        "POST " + api("/tenants") + R"( {"name":"globex","adminUserID":"u1"})"},
       "tenant/globex created"},
      {"stored tenant, adminUserID before adminEmail",
       "kind: tenants\nmetadata: {name: acme}\nspec: {adminUserID: 0123456789abcdef0123456789abcdef, adminEmail: nobody@x}\n",
       {"GET " + api("/tenants"),
        "PUT " + api("/tenants") + R"( {"name":"acme","id":"t1","adminUserID":"0123456789abcdef0123456789abcdef"})"},
       "tenant/acme configured"},
      {"new DNS zone", "kind: zone\nmetadata: {name: apps.test}\n",
       {"GET " + api("/dnszones"), "POST " + api("/dnszones") + R"( {"zone":"apps.test"})"},
       "dnszone/apps.test created"},
      {"stored DNS zone", "kind: DNSZone\nmetadata: {name: ' shop.test '}\n",
       {"GET " + api("/dnszones"), "PUT " + api("/dnszones") + R"( {"zone":"shop.test","id":"z1"})"},
       "dnszone/shop.test configured"},
      {"new project, tenant from metadata", "kind: Project\nmetadata: {name: new, tenant: ACME}\nspec: {tenant: other}\n",
       {"GET " + api("/projects"), "GET " + api("/tenants"),
        "POST " + api("/projects") + R"( {"name":"new","tenantID":"t1"})"},
       "project/new created"},
      {"new project, tenant from the spec", "kind: Project\nmetadata: {name: new}\nspec: {tenant: acme}\n",
       {"GET " + api("/projects"), "GET " + api("/tenants"),
        "POST " + api("/projects") + R"( {"name":"new","tenantID":"t1"})"},
       "project/new created"},
      {"stored project sends its name alone", "kind: projects\nmetadata: {name: SHOP, tenant: nowhere}\n",
       {"GET " + api("/projects"), "PUT " + api("/projects/" + kShop) + R"( {"name":"SHOP"})"},
       "project/SHOP configured"},
      {"stored pod flavor merges the stored spec", "kind: PodFlavor\nmetadata: {name: small}\nspec: {memory: 2Gi}\n",
       {"GET " + api("/podflavors"),
        "PUT " + api("/podflavors") + R"( {"name":"small","spec":{"cpu":"1","memory":"2Gi","description":"d"},"id":"f1"})"},
       "podflavor/small configured"},
      {"certificate named by its domain, certificate without key",
       "kind: cert\nmetadata: {}\nspec: {domain: shop.test, issuer: x}\ndata: {a: b}\ncredentials: {certificate: \"PEM\\n\", other: x}\n",
       {"GET " + api("/certificates"),
        "POST " + api("/certificates") + R"( {"name":"shop.test","domain":"shop.test","certificate":"PEM\n"})"},
       "certificate/shop.test created"},
      {"new application resolves its repository and gets the defaults",
       "kind: app\nmetadata: {name: api}\nspec: {exposed: \"yes\", port: 9090, repository: src}\n",
       {"GET " + api("/projects"), "GET " + shopPath("applications"), "GET " + shopPath("repositories"),
        "POST " + shopPath("applications") +
            R"( {"name":"api","spec":{"exposed":"yes","port":9090,"repositoryID":"r1","type":"service",)" +
            defaultsAfterPort + R"(,"path":"/"}})"},
       "application/api created"},
      {"application found in another letter case, no defaults on update",
       "kind: Application\nmetadata: {name: web}\nspec: {replicas: 3, host: '', hostID: keep, path: ''}\n",
       {"GET " + api("/projects"), "GET " + shopPath("applications"),
        "PUT " + shopPath("applications/a1") +
            R"( {"name":"web","spec":{"repositoryID":"r1","type":"service","port":8080,"replicas":3,"hostID":"keep","path":""}})"},
       "application/web configured"},
      {"application with an identifier needs no lookup",
       "kind: app\nmetadata: {name: api}\nspec: {repository: 0123456789abcdef0123456789abcdef, repositoryID: old}\n",
       {"GET " + api("/projects"), "GET " + shopPath("applications"),
        "POST " + shopPath("applications") +
            R"( {"name":"api","spec":{"repositoryID":"0123456789abcdef0123456789abcdef","type":"service","port":8080,)" +
            defaultsAfterPort + "}}"},
       "application/api created"},
      {"new repository with credentials",
       "kind: repo\nmetadata: {name: lib}\nspec: {url: 'https://git.test/o/lib'}\ncredentials: {token: t0k}\n",
       {"GET " + api("/projects"), "GET " + shopPath("repositories"),
        "POST " + shopPath("repositories") +
            R"( {"name":"lib","spec":{"url":"https://git.test/o/lib","provider":"github","webhookMode":"signed"},"credentials":{"token":"t0k"}})"},
       "repository/lib created"},
      {"stored repository keeps its webhook mode and gets no provider",
       "kind: Repository\nmetadata: {name: src}\nspec: {url: 'https://git.test/o/src2'}\n",
       {"GET " + api("/projects"), "GET " + shopPath("repositories"),
        "PUT " + shopPath("repositories/r1") +
            R"( {"name":"src","spec":{"url":"https://git.test/o/src2","webhookMode":"legacy"}})"},
       "repository/src configured"},
      {"new line secret is always confidential",
       "kind: Secret\nmetadata: {name: db}\nspec: {confidential: false}\ndata: {PASSWORD: 8080}\n",
       {"GET " + api("/projects"), "GET " + shopPath("secrets"),
        "POST " + shopPath("secrets") +
            R"( {"name":"db","spec":{"confidential":true,"type":"line"},"values":{"PASSWORD":"8080"}})"},
       "secret/db created"},
      {"stored file secret without data keeps its values",
       "kind: secrets\nmetadata: {name: env}\n",
       {"GET " + api("/projects"), "GET " + shopPath("secrets"),
        "PUT " + shopPath("secrets/s1") +
            R"( {"name":"env","spec":{"type":"file","confidential":false,"keys":["A"]}})"},
       "secret/env configured"},
      {"new host takes its name as hostname", "kind: hosts\nmetadata: {name: api}\n",
       {"GET " + api("/projects"), "GET " + shopPath("hosts"),
        "POST " + shopPath("hosts") + R"( {"name":"api","spec":{"hostname":"api"}})"},
       "host/api created"},
      // A name is never taken for an identifier: a record named like another
      // record's identifier (as export writes it) must not stand for that one.
      {"a name that is another record's identifier names a new record",
       "kind: hosts\nmetadata: {name: H1}\n",
       {"GET " + api("/projects"), "GET " + shopPath("hosts"),
        "POST " + shopPath("hosts") + R"( {"name":"H1","spec":{"hostname":"H1"}})"},
       "host/H1 created"},
      {"an account named by another's identifier",
       "kind: User\nmetadata: {name: u1}\nspec: {password: pw}\n",
       {"GET " + api("/users"),
        "POST " + api("/users") + R"( {"email":"u1","password":"pw","platformAdmin":false})"},
       "user/u1 created"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer to script is taken from the expected write itself, so a new case needs no setup
    // of its own. This holds only while the write is the last entry of its list.
    const std::string& write = c.requests.back();
    // For "POST /x {...}" the first space is at 4, so the method is the first four characters and
    // the path runs from 5 up to the next space. The body may hold spaces of its own, which is why
    // the search goes from the front.
    const auto space = write.find(' ');
    platform.on(write.substr(0, space), write.substr(space + 1, write.find(' ', space + 1) - space - 1),
                200, R"({"id":"x"})");
    // Undoes the 15 ms hold that the previous case left switched on.
    platform.holdEach(std::chrono::milliseconds(0));
    // Only the recorded requests go; the write scripted just above must survive for the run that
    // follows.
    platform.clear();
    auto r = apply(c.manifest);
    // An ASSERT leaves the whole test, so the cases after a failing one do not run; the trace
    // gives the name of the case that failed.
    ASSERT_TRUE(Succeeded(r));
    // The scripted status is 200 for POST and PUT alike, so "created" or "configured" has to
    // follow from the lookup and not from the status of the answer.
    EXPECT_EQ(r.out, c.line + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(SameRequests(sent(), c.requests));
    // Held answers let every read sent ahead go out: none of them may be one
    // the document does not need. Reads under way together may arrive in
    // either order, so the requests are compared as a set.
    platform.holdEach(std::chrono::milliseconds(15));
    platform.clear();
    // The same document can be applied again with the same outcome because the scripted listings
    // are fixed: a record just posted does not appear in them, so a create stays a create.
    ASSERT_TRUE(Succeeded(apply(c.manifest)));
    // The matcher ignores order but not number: a listing read twice fails here just as a
    // superfluous one does.
    EXPECT_THAT(sent(), ::testing::UnorderedElementsAreArray(c.requests));
  }
}

// One document per run, refused either by a check of its own or by a lookup that finds nothing.
TEST_F(ApplyTest, RefusalsAndFailedChecksWriteNothing) {
  struct Case {
    std::string manifest;
    // The message after the file name. Its kind is the one written in the manifest, in lower case
    // but otherwise unchanged, so "releases" keeps its plural and ' Host' its leading blank,
    // unlike the canonical kind in the lines printed on success.
    std::string error;
  };
  // Some rows also fix the order of the checks. The application with host "edge" and no repository
  // is refused for the host, so the host is looked up before the missing repository is reported;
  // with repository src and podFlavor "big" the repository resolves first and the pod flavor then
  // fails. A repository given as the number 42 is looked up as the name "42".
  const std::vector<Case> cases = {
      {"apiVersion: tessarune/v2\nkind: Host\nmetadata: {name: a}\n",
       R"(host "a": unsupported apiVersion "tessarune/v2"; use tessarune/v1)"},
      {"kind: Gizmo\nmetadata: {name: a}\n",
       R"(gizmo "a": unknown resource "Gizmo"; try one of: projects, members, applications, )"
       "repositories, secrets, hosts, builds, releases, tenants, users, certificates, dnszones, "
       "podflavors, tokens"},
      {"kind: Build\nmetadata: {name: web-1}\n",
       R"(build "web-1": build records are produced by the build and release workflow)"},
      {"kind: releases\nmetadata: {name: r}\n",
       R"(releases "r": release records are produced by the build and release workflow)"},
      {"kind: accesstoken\nmetadata: {name: ci}\n",
       R"(accesstoken "ci": use tessarune-cli token create --name NAME so the secret is shown once)"},
      {"kind: membership\nmetadata: {name: dev}\n",
       R"(membership "dev": use tessarune-cli create member -p PROJECT --user EMAIL --role ROLE to grant access)"},
      {"kind: ' Host'\nmetadata: {name: '  '}\n", R"( host "  ": metadata.name is required)"},
      {"kind: Certificate\nspec: {issuer: x}\n", R"(certificate "": metadata.name is required)"},
      {"kind: User\nmetadata: {name: dev@shop.test}\nspec: {password: '  '}\n",
       R"(user "dev@shop.test": spec.password is required: the platform stores a fresh hash on every create and update)"},
      {"kind: Tenant\nmetadata: {name: globex}\nspec: {adminEmail: nobody@x}\n",
       R"(tenant "globex": account "nobody@x" not found)"},
      {"kind: Project\nmetadata: {name: new}\n",
       R"(project "new": a tenant is required: pass --tenant NAME)"},
      {"kind: Application\nmetadata: {name: api}\nspec: {repository: 42}\n",
       R"(application "api": repository "42" not found)"},
      {"kind: Application\nmetadata: {name: api}\nspec: {host: edge}\n",
       R"(application "api": host "edge" not found)"},
      {"kind: Application\nmetadata: {name: api}\nspec: {repository: src, podFlavor: big}\n",
       R"(application "api": podflavor "big" not found)"},
      {"kind: Application\nmetadata: {name: api}\nspec: {port: 80}\n",
       R"(application "api": a repository is required: set spec.repository to the repository name)"},
      {"kind: Repository\nmetadata: {name: lib}\n",
       R"(repository "lib": spec.url is required, for example https://github.com/example-org/example-app)"},
      {"kind: Secret\nmetadata: {name: db}\nspec: {type: file}\n",
       R"(secret "db": at least one value is required in data, or use --from-literal KEY=VALUE)"},
      {"kind: Host\nmetadata: {name: api, project: nowhere}\n",
       R"(host "api": project "nowhere" not found; run tessarune-cli get projects)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manifest);
    platform.clear();
    // A file with a single document gets no "document N (line M)" in its errors; that place is
    // added only when there are several to tell apart.
    auto r = apply(c.manifest);
    // The error names the file it comes from.
    EXPECT_TRUE(FailedWith(r, home.file("manifest.yaml") + ": " + c.error));
    EXPECT_EQ(r.out, "");
    // Compares writes() and not sent(), because several of these refusals, such as the unknown
    // tenant administrator, can only be reached after reading a listing.
    EXPECT_THAT(writes(), IsEmpty());
  }
}

// A document that cannot be sent, whatever the platform holds, stops the run
// before its first request: the good documents ahead of it are not written
// either. apply, its dry run and diff refuse it alike.
TEST_F(ApplyTest, ChecksThatNeedNoRequestRunOverAllDocumentsFirst) {
  struct Case {
    // Holds either the message about the document, which the loop completes with file and place,
    // or, for errors of the manifest reader, the full text starting with the file name.
    std::string manifest, error;
  };
  // The number 1e400 lies beyond the range of a double and so becomes infinity, which is refused
  // like .nan and -.inf, with the path down to the list index, as in spec.limits[1]. The user
  // shows that a missing password is refused without looking up whether the account exists.
  const std::vector<Case> cases = {
      {"kind: Gizmo\nmetadata: {name: a}\n",
       R"(gizmo "a": unknown resource "Gizmo"; try one of: projects, members, applications, )"
       "repositories, secrets, hosts, builds, releases, tenants, users, certificates, dnszones, "
       "podflavors, tokens"},
      {"apiVersion: tessarune/v9\nkind: Host\nmetadata: {name: a}\n",
       R"(host "a": unsupported apiVersion "tessarune/v9"; use tessarune/v1)"},
      {"kind: Host\nmetadata: {name: ''}\n", R"(host "": metadata.name is required)"},
      {"kind: Token\nmetadata: {name: ci}\n",
       R"(token "ci": use tessarune-cli token create --name NAME so the secret is shown once)"},
      {"kind: User\nmetadata: {name: new@shop.test}\n",
       R"(user "new@shop.test": spec.password is required: the platform stores a fresh hash on every create and update)"},
      {"kind: Repository\nmetadata: {name: lib}\nspec: {url: 'https://u:pw@git.test/o/lib'}\n",
       R"(repository "lib": spec.url must not carry a password: pass it with --password-stdin, or under credentials in a manifest)"},
      // What every output shows of such a URL, as an export writes it.
      {"kind: Repository\nmetadata: {name: lib}\nspec: {url: 'https://***@git.test/o/lib'}\n",
       R"(repository "lib": spec.url holds *** where its credentials were, as every output shows them: give the URL without them, and the password with --password-stdin or under credentials in a manifest)"},
      {"kind: Application\nmetadata: {name: api}\nspec: {replicas: 1e400, repository: src}\n",
       R"(application "api": spec.replicas: not a finite number; JSON holds no NaN or infinity)"},
      {"kind: PodFlavor\nmetadata: {name: big}\nspec: {limits: [1, -.inf]}\n",
       R"(podflavor "big": spec.limits[1]: not a finite number; JSON holds no NaN or infinity)"},
      {"kind: Secret\nmetadata: {name: db}\nspec: {ttl: .nan}\ndata: {A: b}\n",
       R"(secret "db": spec.ttl: not a finite number; JSON holds no NaN or infinity)"},
      {"kind: Secret\nmetadata: {name: db}\ndata: {A: \"\xff\"}\n",
       home.file("manifest.yaml") + ": line 6, column 11: data.A: not UTF-8 text"},
      {"kind: Host\nmetadata: {name: www}\nspec: {hostname: a, hostname: b}\n",
       home.file("manifest.yaml") + ": line 6, column 21: spec.hostname: duplicate key; the first is on line 6"},
  };
  const std::string zone = "kind: DNSZone\nmetadata: {name: apps.test}\n---\n";
  // Taken by value because the expected error is completed in place.
  for (Case c : cases) {
    SCOPED_TRACE(c.manifest);
    // An error about one document of the file names its place; the reader's
    // own name a line and column.
    if (!StartsWith(c.error, home.file("manifest.yaml"))) {
      c.error = home.file("manifest.yaml") + ": document 2 (line 4): " + c.error;
    }
    // The dry run has to fail with the same words as the real run, not merely print less.
    for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--dry-run"}}) {
      platform.clear();
      auto r = apply(zone + c.manifest, extra);
      EXPECT_TRUE(FailedWith(r, c.error));
      EXPECT_EQ(r.out, "");
      // Stricter than writes(): not even a listing may be read, neither for the faulty document
      // nor for the good zone ahead of it.
      EXPECT_THAT(sent(), IsEmpty());
    }
    platform.clear();
    auto d = run({"diff", "-f", home.file("manifest.yaml")});
    // A diff that fails ends with status 2.
    EXPECT_EQ(d.status, 2);
    // The matcher is spelled out from the global namespace: plain StartsWith is the bool helper
    // used in writes(), and without the leading colons "testing" would mean the enclosing
    // tr::testing.
    EXPECT_THAT(d.err, ::testing::StartsWith("Error: " + c.error));
    EXPECT_EQ(d.out, "");
    EXPECT_THAT(sent(), IsEmpty());
  }
}

TEST_F(ApplyTest, DryRunReadsButWritesNothingAndMasksSecrets) {
  // Three documents that carry secret values in three places: a password in the spec, values under
  // data, and a private key under credentials. The certificate itself is public and has to stay
  // readable in the output.
  const std::string manifests =
      "kind: User\nmetadata: {name: dev@shop.test}\nspec: {password: hunter2}\n---\n"
      "kind: Secret\nmetadata: {name: db}\ndata: {PASSWORD: pw, USER: admin}\n---\n"
      "kind: Certificate\nmetadata: {name: shop.test}\ncredentials: {certificate: CERT, privateKey: KEY}\n";
  auto table = apply(manifests, {"--dry-run"});
  ASSERT_TRUE(Succeeded(table));
  // Whether a line says create or update is found by reading the listings, which is why a dry run
  // still sends GET requests.
  EXPECT_EQ(table.out,
            "user/dev@shop.test (dry run, update)\n"
            "secret/db (dry run, create)\n"
            "certificate/shop.test (dry run, create)\n");
  EXPECT_THAT(writes(), IsEmpty());
  // The exact list in order: the user needs no project, so the project list is read only once the
  // secret comes up, and the certificate again does without one.
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET " + api("/users"), "GET " + api("/projects"),
                                              "GET " + shopPath("secrets"),
                                              "GET " + api("/certificates")}));

  auto json = apply(manifests, {"--dry-run", "-o", "json"});
  ASSERT_TRUE(Succeeded(json));
  // Printed objects have their keys sorted, unlike the bodies sent, where id comes last for a
  // user. Every value of the secret is masked while its key stays visible, and the documents
  // follow each other without a separator.
  EXPECT_EQ(json.out,
            "{\n"
            "  \"email\": \"dev@shop.test\",\n"
            "  \"id\": \"u1\",\n"
            "  \"password\": \"****\",\n"
            "  \"platformAdmin\": false\n"
            "}\n"
            "{\n"
            "  \"name\": \"db\",\n"
            "  \"spec\": {\n"
            "    \"confidential\": true,\n"
            "    \"type\": \"line\"\n"
            "  },\n"
            "  \"values\": {\n"
            "    \"PASSWORD\": \"****\",\n"
            "    \"USER\": \"****\"\n"
            "  }\n"
            "}\n"
            "{\n"
            "  \"certificate\": \"CERT\",\n"
            "  \"domain\": \"shop.test\",\n"
            "  \"name\": \"shop.test\",\n"
            "  \"privateKey\": \"****\"\n"
            "}\n");
  // The search minds letter case, so "admin" does not trip over platformAdmin nor "KEY" over
  // privateKey, both of which have to appear. The value pw is looked for with its quotes, as a
  // JSON string would show it.
  for (const char* secret : {"hunter2", "KEY", "admin", "\"pw\""}) {
    EXPECT_THAT(json.out + table.out + json.err, ::testing::Not(HasSubstr(secret)));
  }
  EXPECT_THAT(writes(), IsEmpty());
}

// Documents are applied one at a time without going back: what was written before a failure stays
// written and reported, and what follows is not attempted.
TEST_F(ApplyTest, TheFirstFailingDocumentStopsTheRun) {
  platform.on("POST", api("/dnszones"), 201, R"({"id":"z2","zone":"a.test"})");
  // The missing url is reported only after the repository listing was read, so it is not among the
  // checks run over all documents up front, and document 1 has been written by then.
  auto r = apply(
      "kind: DNSZone\nmetadata: {name: a.test}\n---\n"
      "kind: Repository\nmetadata: {name: lib}\n---\n"
      "kind: PodFlavor\nmetadata: {name: big}\n");
  EXPECT_TRUE(FailedWith(r, home.file("manifest.yaml") +
                                ": document 2 (line 4): repository \"lib\": spec.url is required, "
                                "for example https://github.com/example-org/example-app"));
  // The line for the document that went through is still printed, so the user can tell how far the
  // run got.
  EXPECT_EQ(r.out, "dnszone/a.test created\n");
  // No request for pod flavors appears, which shows that the third document was not even looked
  // up.
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        "GET " + api("/dnszones"), "POST " + api("/dnszones") + R"( {"zone":"a.test"})",
                        "GET " + api("/projects"), "GET " + shopPath("repositories")}));

  // The platform's refusal of a write stops the run the same way.
  platform.on("POST", api("/dnszones"), 409, R"({"error":"zone b.test is taken"})");
  platform.clear();
  r = apply("kind: DNSZone\nmetadata: {name: b.test}\n---\nkind: DNSZone\nmetadata: {name: c.test}\n");
  EXPECT_TRUE(FailedWith(
      r, home.file("manifest.yaml") + ": document 1 (line 1): dnszone \"b.test\": zone b.test is taken"));
  // The one write is the refused POST for b.test; c.test was not sent.
  EXPECT_EQ(writes().size(), 1u);
}

TEST_F(ApplyTest, ARefusedTokenGetsItsHintUnderTheDocumentsError) {
  // Starts with a newline so that the test also pins the hint to a line of its own.
  const std::string hint = "\nHint: the access token is missing, expired, or revoked.";
  // Here the listing still succeeds and only the write is refused, so the error arises after the
  // lookup.
  platform.on("POST", api("/dnszones"), 401, R"({"error":"token revoked"})");
  auto r = apply("kind: DNSZone\nmetadata: {name: a.test}\n");
  EXPECT_TRUE(FailedWith(r, home.file("manifest.yaml") + ": dnszone \"a.test\": token revoked"));
  EXPECT_THAT(r.err, HasSubstr(hint));

  // For diff the refusal has to come from the listing, the request it makes for this document;
  // this replaces the listing scripted by the fixture.
  platform.on("GET", api("/dnszones"), 401, R"({"error":"token revoked"})");
  WriteFile(home.file("zone.yaml"), "kind: DNSZone\nmetadata: {name: a.test}\n");
  r = run({"diff", "-f", home.file("zone.yaml")});
  EXPECT_EQ(r.status, 2);
  // Message and hint are matched as one string, so nothing may come between the document's error
  // and the hint below it.
  EXPECT_THAT(r.err,
              HasSubstr("Error: " + home.file("zone.yaml") + ": dnszone \"a.test\": token revoked" + hint));
}

TEST_F(ApplyTest, OtherFormatsPrintTheAnswersAsOneStream) {
  // The answer has zone before id on purpose: the expected output has them sorted, so it cannot be
  // the platform's text passed through.
  platform.on("POST", api("/dnszones"), 201, R"({"zone":"a.test","id":"z2"})");
  // A 204 answer has no body; it has to show up as an empty object, so that the stream still holds
  // one entry per document.
  platform.on("PUT", api("/dnszones"), 204, "");
  // The first zone is new and the second stored, so one run goes through both the POST and the PUT
  // answer.
  const std::string two =
      "kind: DNSZone\nmetadata: {name: a.test}\n---\nkind: DNSZone\nmetadata: {name: shop.test}\n";
  // YAML documents are separated by "---" while JSON objects simply follow one another. The name
  // format uses nothing from the answers, so the empty 204 makes no difference to it.
  const struct {
    const char* format;
    std::string out;
  } cases[] = {
      {"yaml", "id: z2\nzone: a.test\n---\n{}\n"},
      {"json", "{\n  \"id\": \"z2\",\n  \"zone\": \"a.test\"\n}\n{}\n"},
      // -o name prints the kind/name line of each document, as listings do.
      {"name", "dnszone/a.test\ndnszone/shop.test\n"},
  };
  for (const auto& c : cases) {
    auto r = apply(two, {"-o", c.format});
    ASSERT_TRUE(Succeeded(r)) << c.format;
    EXPECT_EQ(r.out, c.out) << c.format;
  }
}

TEST_F(ApplyTest, InputAndFormatProblemsEndTheRunBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string error;
  };
  // Three inputs: one good document, a list that is not closed, and a file holding only a comment,
  // which parses well but yields no document.
  WriteFile(home.file("ok.yaml"), "kind: DNSZone\nmetadata: {name: a.test}\n");
  WriteFile(home.file("bad.yaml"), "kind: DNSZone\nmetadata: [\n");
  WriteFile(home.file("empty.yaml"), "# nothing\n");
  // The unknown output format and the stray argument come with a valid file, so the refusal is due
  // to the arguments alone. The bare "-" is run with empty standard input, which counts as no
  // documents, just like the file with only a comment.
  const std::vector<Case> cases = {
      {{"apply"}, "", "at least one --filename (-f) is required; use -f - to read standard input"},
      {{"apply", "-f", home.file("empty.yaml")}, "",
       "no documents found; every file needs a kind and metadata.name"},
      {{"apply", "-f", "-"}, "", "no documents found; every file needs a kind and metadata.name"},
      {{"apply", "-f", home.file("ok.yaml"), "-o", "xml"}, "",
       R"(unsupported output "xml"; use table, json, yaml, or name)"},
      {{"apply", "-f", home.file("ok.yaml"), "extra"}, "", R"(unknown command "extra" for "tessarune-cli apply")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    platform.clear();
    // The input string becomes standard input; only the "-f -" case depends on it.
    auto r = run(c.args, c.input);
    EXPECT_TRUE(FailedWith(r, c.error));
    EXPECT_THAT(sent(), IsEmpty());
  }
  // The good file comes first: all files must be read and parsed before any is applied, or a.test
  // would be written before bad.yaml is found to be broken.
  auto r = run({"apply", "-f", home.file("ok.yaml"), "-f", home.file("bad.yaml")});
  EXPECT_TRUE(Failed(r));
  // Only the file name and the start of the position are fixed; the wording of the syntax error is
  // left open.
  EXPECT_THAT(r.err, ::testing::StartsWith("Error: " + home.file("bad.yaml") + ": line "));
  EXPECT_THAT(sent(), IsEmpty());
}

TEST_F(ApplyTest, StandardInputIsAManifestSource) {
  platform.on("POST", api("/dnszones"), 201, "{}");
  // Names standard input twice and feeds it JSON. The document must be applied once, neither
  // repeated nor refused, and JSON needs no option because it is read like any other manifest.
  auto r = run({"apply", "-f", "-", "-f", "-"}, R"({"kind": "DNSZone", "metadata": {"name": "a.test"}})");
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out, "dnszone/a.test created\n");
  EXPECT_EQ(writes().size(), 1u);
}

TEST_F(ApplyTest, ALaterDocumentSeesRecordsAndProjectsCreatedBeforeIt) {
  // A stateful platform: what is posted shows up in the next listing.
  auto projects = std::make_shared<std::string>(kProjectsJSON);
  // Shared pointers, captured by value, let the GET and POST handlers for a path work on the same
  // text and keep it alive, since the handlers remain registered after this function's locals are
  // gone.
  auto repos = std::make_shared<std::string>("[]");
  const std::string fresh = "0123456789abcdef0123456789abcdef";
  platform.on("GET", api("/projects"), [projects](const Recorded&) { return answer(200, *projects); });
  platform.on("POST", api("/projects"), [projects, fresh](const Recorded&) {
    // Inserts before the last character, the closing bracket, so [A] becomes [A,B]. The leading
    // comma relies on the starting list having at least one project.
    projects->insert(projects->size() - 1, R"(,{"id":")" + fresh + R"(","name":"fresh"})");
    return answer(201, R"({"id":")" + fresh + R"("})");
  });
  // Requests reach this path only if the new project's name was resolved to the identifier the
  // platform gave it, which takes a fresh look at the project list.
  const std::string freshRepos = api("/projects/" + fresh + "/repositories");
  platform.on("GET", freshRepos, [repos](const Recorded&) { return answer(200, *repos); });
  platform.on("POST", freshRepos, [repos](const Recorded&) {
    *repos = R"([{"id":"r9","name":"lib"}])";
    // The answer holds no identifier, so r9 can reach the application only through a new listing
    // of the repositories.
    return answer(201, "{}");
  });
  // An empty list makes the application a new one; it is fixed because no later document looks it
  // up again.
  platform.json(api("/projects/" + fresh + "/applications"), "[]");
  platform.on("POST", api("/projects/" + fresh + "/applications"), 201, "{}");

  platform.on("PUT", shopPath("hosts/h1"), 200, "{}");

  // The host document matters for its position: it makes the run read and keep the project list
  // before "fresh" exists. If that list were not dropped after the project is written, the two
  // documents in project fresh would fail with an unknown project.
  auto r = apply(
      "kind: Host\nmetadata: {name: www}\n---\n"  // reads the project list first
      "kind: Project\nmetadata: {name: fresh, tenant: acme}\n---\n"
      "kind: Repository\nmetadata: {name: lib, project: fresh}\nspec: {url: 'https://git.test/o/lib'}\n---\n"
      "kind: Application\nmetadata: {name: api, project: fresh}\nspec: {repository: lib}\n");
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out,
            "host/www configured\nproject/fresh created\nrepository/lib created\n"
            "application/api created\n");
  // The last write is the application's POST, and r9 in it shows that the repository created one
  // document earlier was found.
  EXPECT_THAT(writes().back(), HasSubstr(R"("repositoryID":"r9")"));
  // Listed once for the run, and once more after the project was written.
  EXPECT_EQ(platform.count("GET", api("/projects")), 2);
}

// Keys nothing reads are pointed out on standard error, all before the first
// request, and the run goes on; a kind whose spec keys are not all known
// has its spec left alone.
TEST_F(ApplyTest, KeysNothingReadsAreWarnedAbout) {
  // Shared by the application cases, which all update the stored WEB record. A suggestion is
  // expected only where a known key comes close: "replicsa" gets one, "colour" does not. Case
  // matters in keys, unlike in record names, so "Replicas" is warned about as well.
  const std::string app = "kind: Application\nmetadata: {name: web}\n";
  struct Case {
    std::string manifest;
    // Every warning expected, in order and without the file name, which the loop adds; empty means
    // that standard error must stay silent.
    std::string warnings;
  } cases[] = {
      {app + "spce: {replicas: 2}\n",
       "Warning: application/web: spce is not a known key; did you mean spec?\n"},
      {"kind: Application\nmetadata: {name: web, projcet: shop}\n",
       "Warning: application/web: metadata.projcet is not a known key; did you mean project?\n"},
      {app + "spec: {replicsa: 2}\n",
       "Warning: application/web: spec.replicsa is not a known key; did you mean replicas?\n"},
      {app + "spec: {colour: red}\n",
       "Warning: application/web: spec.colour is not a known key\n"},
      // In the order written: the top, then metadata, then spec.
      {"kind: Application\nspec: {portt: 1, port: 2, Replicas: 3}\nmetadata: {name: web, labels: {}}\n"
       "annotations: {}\n",
       "Warning: application/web: annotations is not a known key\n"
       "Warning: application/web: metadata.labels is not a known key\n"
       "Warning: application/web: spec.portt is not a known key; did you mean port?\n"
       "Warning: application/web: spec.Replicas is not a known key; did you mean replicas?\n"},
      // What create sends and what the platform keeps are known.
      {app + "spec: {repositoryID: r1, host: www, path: /a, rewritePath: /, autoPromote: true, "
             "runAsUser: 0, environment: [{name: A, value: b}], exposed: true, strategy: manual, "
             "dockerfile: D, branchRegex: x, tagRegex: y, type: job, port: 1, replicas: 2}\n",
       ""},
      {"kind: Repository\nmetadata: {name: src}\nspec: {url: https://git.test/o/src, provider: gitlab, "
       "webhookMode: signed, username: u, hasCredentials: true}\n",
       ""},
      {"kind: Repository\nmetadata: {name: src}\nspec: {url: https://git.test/o/src, brnach: main}\n",
       "Warning: repository/src: spec.brnach is not a known key\n"},
      {"kind: Secret\nmetadata: {name: env}\nspec: {type: file, confidental: true}\n",
       "Warning: secret/env: spec.confidental is not a known key; did you mean confidential?\n"},
      {"kind: User\nmetadata: {name: dev@shop.test}\nspec: {password: pw, admin: true}\n",
       "Warning: user/dev@shop.test: spec.admin is not a known key\n"},
      {"kind: Tenant\nmetadata: {name: acme}\nspec: {adminEmial: dev@shop.test}\n",
       "Warning: tenant/acme: spec.adminEmial is not a known key; did you mean adminEmail?\n"},
      {"kind: DNSZone\nmetadata: {name: shop.test}\nspec: {zoen: shop.test}\n",
       "Warning: dnszone/shop.test: spec.zoen is not a known key; did you mean zone?\n"},
      // Certificates and pod flavors may hold spec keys the platform keeps
      // and the program does not read.
      {"kind: Certificate\nmetadata: {}\nspec: {domain: shop.test, issuer: x}\n", ""},
      {"kind: PodFlavor\nmetadata: {name: small}\nspec: {cpu: '2', gpu: '1'}\n", ""},
  };
  // Scripts the one write each case leads to: PUT for the records the fixture stores, POST for the
  // certificate, which is new.
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"PUT", shopPath("applications/a1")}, {"PUT", shopPath("repositories/r1")},
           {"PUT", shopPath("secrets/s1")}, {"PUT", api("/users")}, {"PUT", api("/tenants")},
           {"POST", api("/certificates")}, {"PUT", api("/podflavors")},
           {"PUT", api("/dnszones")}}) {
    platform.on(method, path, 200, "{}");
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    platform.clear();
    auto r = apply(c.manifest);
    // An unknown key is no failure: the run ends with status 0 and, as checked below, still sends
    // its write.
    EXPECT_EQ(r.status, 0);
    // Each warning names the file of its document.
    std::string want = c.warnings;
    for (auto at = want.find("Warning: "); at != std::string::npos; at = want.find("Warning: ", at + 1)) {
      want.insert(at + 9, home.file("manifest.yaml") + ": ");
    }
    // Compares the whole of standard error, so an extra warning or another order fails too.
    EXPECT_EQ(r.err, want);
    EXPECT_EQ(writes().size(), 1u);
  }
}

// --strict makes the first unknown key the run's error, before any request;
// a document without one goes through.
TEST_F(ApplyTest, StrictRefusesUnknownKeysBeforeAnyRequest) {
  platform.on("POST", api("/dnszones"), 200, "{}");
  const std::string good = "kind: DNSZone\nmetadata: {name: a.test}\nspec: {zone: a.test}\n---\n";
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"--strict"}, {"--strict", "--dry-run"}}) {
    platform.clear();
    // The spec has two unknown keys, hostnmae and tls, but only the first may be named, since it
    // ends the run.
    auto r = apply(good + "kind: Host\nmetadata: {name: www}\nspec: {hostnmae: a, tls: b}\n", extra);
    EXPECT_TRUE(FailedWith(r, home.file("manifest.yaml") +
                                  ": document 2 (line 5): host/www: spec.hostnmae is not a known "
                                  "key; did you mean hostname?"));
    // The good zone ahead of the host must not have been written or even looked up.
    EXPECT_THAT(sent(), IsEmpty());
  }
  platform.clear();
  auto r = apply(good, {"--strict"});
  ASSERT_TRUE(Succeeded(r));
  // Exactly one write: the separator that ends the manifest does not count as another, empty
  // document.
  EXPECT_EQ(writes(), (std::vector<std::string>{"POST " + api("/dnszones") + R"( {"zone":"a.test"})"}));
}

// Values sent replace the stored ones whole: the keys the data leaves out are
// named (never a value), in the run and in its dry run, whose body then lists
// the keys the secret keeps.
TEST_F(ApplyTest, SecretDataThatLeavesOutStoredKeysIsWarnedAbout) {
  // Replaces the fixture's listing, whose secret has a single key, since three are needed to leave
  // out one or two.
  platform.json(shopPath("secrets"),
                R"([{"id":"s1","name":"env","spec":{"type":"file","confidential":false,)"
                R"("keys":["A","B","C"]}}])");
  platform.on("PUT", shopPath("secrets/s1"), 200, "{}");
  platform.on("POST", shopPath("secrets"), 200, "{}");
  // Names the stored secret; the manifest named "fresh" matches no record, so it has no stored
  // keys to lose and gets no warning.
  const std::string head = "kind: Secret\nmetadata: {name: env}\n";
  struct Case {
    std::string manifest;
    std::string warning;
  } cases[] = {
      {head + "data: {B: bee-value}\n",
       "Warning: secret/env: data leaves out A, C; the platform drops them and their values "
       "cannot be read back\n"},
      {head + "data: {C: c1, A: a1, D: d1}\n",
       "Warning: secret/env: data leaves out B; the platform drops them and their values cannot "
       "be read back\n"},
      {head + "data: {A: a1, B: b1, C: c1, D: d1}\n", ""},
      {head + "spec: {type: file}\n", ""},  // no data: every value stays
      {"kind: Secret\nmetadata: {name: fresh}\ndata: {X: x1}\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    // The warning has to be the same in the real run and in a dry run of either format, so that a
    // dry run reveals the loss before it happens.
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, {"--dry-run"}, {"--dry-run", "-o", "json"}}) {
      auto r = apply(c.manifest, extra);
      EXPECT_EQ(r.status, 0);
      // Unlike the warnings about unknown keys, this one carries no file name.
      EXPECT_EQ(r.err, c.warning);
      for (const char* value : {"bee-value", "a1", "c1"}) {
        EXPECT_THAT(r.out + r.err, ::testing::Not(HasSubstr(value)));
      }
    }
  }

  // The data holds B alone, so the list shrinks from A, B, C to B, the state after a real run.
  // Type and confidential still come from the stored record, and the value is masked.
  auto dry = apply(head + "data: {B: bee-value}\n", {"--dry-run", "-o", "json"});
  EXPECT_EQ(dry.out,
            "{\n"
            "  \"name\": \"env\",\n"
            "  \"spec\": {\n"
            "    \"confidential\": false,\n"
            "    \"keys\": [\n"
            "      \"B\"\n"
            "    ],\n"
            "    \"type\": \"file\"\n"
            "  },\n"
            "  \"values\": {\n"
            "    \"B\": \"****\"\n"
            "  }\n"
            "}\n");
  // Without data the dry run keeps the stored list: those values stay.
  auto kept = apply(head + "spec: {type: file}\n", {"--dry-run", "-o", "json"});
  // Matched as a fragment with its indentation, because only the key list is of interest here; all
  // three stored keys have to be in it, in their stored order.
  EXPECT_THAT(kept.out, HasSubstr("\"keys\": [\n      \"A\",\n      \"B\",\n      \"C\"\n    ]"));
}

}  // namespace
}  // namespace tr::testing
