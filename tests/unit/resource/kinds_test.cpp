/*
 * Pins the catalog of resource kinds and the resolver that turns words a user types into kinds,
 * identifiers and records. The first tests read the static table through kinds() and mustKind()
 * and need no server. The ones on ProjectTest give a fake platform its replies, call
 * app().resolver() or a table column, and then often count requests, so what is cached and what is
 * fetched again is part of the tested behaviour. Replies must be set before the resolver call that
 * needs them, and later checks in a test may rely on lists fetched by earlier ones. Errors are
 * compared as whole texts, so a changed wording fails here.
 */
#include "resource/kinds.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "base/error.h"
#include "base/strings.h"
#include "command_test.h"

namespace tr::cmd {
namespace {

using tr::testing::ErrorOf;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using tr::testing::api;
using tr::testing::kOther;
using tr::testing::kShop;
using tr::testing::Reply;
using tr::testing::ProjectTest;

// Parses a literal into a record. Text that is malformed or not a JSON object throws, so a
// mistyped fixture fails its test instead of passing as an empty record.
Record obj(std::string_view json) { return boost::json::parse(json).as_object(); }

// ---- the table ------------------------------------------------------------------

TEST(CatalogTest, HoldsTheFourteenKindsInOrder) {
  // One expected row of the table. Aliases and headers are written as comma-joined text, so one
  // string comparison covers both their content and their order.
  struct Want {
    const char *singular, *plural, *aliases, *scope, *endpoint;
    bool readOnly, details;
    const char* headers;
  };
  // Rows are compared by position, so a kind added or moved in the catalog must be added or moved
  // here too. A platform endpoint starts with a slash and is a whole path; a project endpoint is a
  // bare segment that listPath puts after the project.
  const std::vector<Want> want = {
      {"project", "projects", "proj,projs", "platform", "/projects", false, false,
       "NAME,TENANT,ROLE,PHASE,AGE"},
      {"member", "members", "membership,memberships", "project", "members", false, true,
       "EMAIL,ROLE,ID"},
      {"application", "applications", "app,apps", "project", "applications", false, true,
       "NAME,TYPE,REPOSITORY,EXPOSED,REPLICAS,PHASE,AGE"},
      {"repository", "repositories", "repo,repos", "project", "repositories", false, true,
       "NAME,PROVIDER,URL,CREDENTIALS,PHASE,AGE"},
      {"secret", "secrets", "", "project", "secrets", false, false,
       "NAME,TYPE,CONFIDENTIAL,KEYS,PHASE,AGE"},
      {"host", "hosts", "", "project", "hosts", false, false, "NAME,HOSTNAME,TLS,PHASE,AGE"},
      {"build", "builds", "", "project", "builds", true, true,
       "NAME,APPLICATION,REF,COMMIT,PHASE,AGE"},
      {"release", "releases", "", "project", "releases", true, true,
       "NAME,APPLICATION,IMAGE,APPROVED,PHASE,AGE"},
      {"tenant", "tenants", "", "platform", "/tenants", false, false, "NAME,ROLE,ID"},
      {"user", "users", "account,accounts", "platform", "/users", false, true, "EMAIL,PLATFORM ADMIN,ID"},
      {"certificate", "certificates", "cert,certs", "platform", "/certificates", false, false,
       "NAME,DOMAIN,TLS,PHASE,AGE"},
      {"dnszone", "dnszones", "zone,zones", "platform", "/dnszones", false, false,
       "ZONE,PHASE,AGE"},
      {"podflavor", "podflavors", "flavor,flavors", "platform", "/podflavors", false, false,
       "NAME,CPU,MEMORY,STORAGE,DESCRIPTION"},
      {"token", "tokens", "accesstoken,accesstokens", "platform", "/tokens", false, true,
       "NAME,PREFIX,CREATED,LAST USED,EXPIRES,ID"},
  };
  // This must stop the test on a mismatch, because the loop uses one index for both tables and a
  // shorter catalog would be read past its end.
  ASSERT_EQ(kinds().size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const Kind& r = kinds()[i];
    SCOPED_TRACE(r.plural);
    EXPECT_EQ(r.singular, want[i].singular);
    EXPECT_EQ(r.plural, want[i].plural);
    EXPECT_EQ(Join(r.aliases, ","), want[i].aliases);
    EXPECT_EQ(r.projectScoped() ? "project" : "platform", std::string(want[i].scope));
    EXPECT_EQ(r.endpoint, want[i].endpoint);
    EXPECT_EQ(r.readOnly, want[i].readOnly);
    // Just the presence of details is checked here, not their content.
    EXPECT_EQ(!r.details.empty(), want[i].details);
    EXPECT_EQ(Join(r.headers, ","), want[i].headers);
    // Headers and columns are parallel lists: the cell made by columns[i] stands under headers[i].
    // Later tests pick columns by number and depend on this.
    EXPECT_EQ(r.columns.size(), r.headers.size());
  }
  // Compares addresses, not contents. Other tests compare pointers to kinds, which works because
  // each call hands out the same table.
  EXPECT_EQ(&kinds(), &kinds()) << "the table is built once";
}

// A project kind gets "/projects/", the project and its endpoint, so "P" and "hosts" give
// /projects/P/hosts. A platform kind ignores the project it is handed. An empty project is not
// refused at this level and leaves a double slash, so callers must resolve the project first.
TEST(CatalogTest, ListPath) {
  struct Case {
    const char* plural;
    std::string projectID, want;
  };
  const std::vector<Case> cases = {
      {"applications", "P", "/projects/P/applications"},
      {"members", "P", "/projects/P/members"},
      {"builds", "P", "/projects/P/builds"},
      {"hosts", "", "/projects//hosts"},
      {"projects", "P", "/projects"},
      {"tenants", "P", "/tenants"},
      {"tokens", "", "/tokens"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mustKind(c.plural).listPath(c.projectID), c.want) << c.plural;
  }
}

// The second text of each pair is the body key that carries the identifier. It is empty when the
// path already ends in the record, as in /projects/P/hosts/R, and set when the path stops at the
// collection, as with /tenants and "id".
TEST(CatalogTest, AddressOfOneRecordFollowsTheRestLayout) {
  // Every kind: the record address, or the collection with the identifier in the body.
  const std::map<std::string, std::pair<std::string, std::string>> want = {
      {"projects", {"/projects/R", ""}},
      {"members", {"/projects/P/members", "userID"}},
      {"applications", {"/projects/P/applications/R", ""}},
      {"repositories", {"/projects/P/repositories/R", ""}},
      {"secrets", {"/projects/P/secrets/R", ""}},
      {"hosts", {"/projects/P/hosts/R", ""}},
      {"builds", {"/projects/P/builds/R", ""}},
      {"releases", {"/projects/P/releases/R", ""}},
      {"tenants", {"/tenants", "id"}},
      {"users", {"/users", "id"}},
      {"certificates", {"/certificates", "id"}},
      {"dnszones", {"/dnszones", "id"}},
      {"podflavors", {"/podflavors", "id"}},
      {"tokens", {"/tokens", "id"}},
  };
  // Equal sizes catch an entry here for a kind that no longer exists. The opposite case, a kind
  // without an entry, would make the at() call below throw.
  ASSERT_EQ(want.size(), kinds().size());
  for (const Kind& kind : kinds()) {
    const auto [path, bodyKey] = kind.address("P", "R");
    EXPECT_EQ(std::make_pair(path, bodyKey), want.at(kind.plural)) << kind.plural;
  }
}

// An empty value counts as missing: with "name" empty and "zone" set to shop.test, the label is
// the zone. A record with none of the keys gives an empty label, not an error.
TEST(CatalogTest, LabelPrefersNameThenEmailThenZoneThenID) {
  const auto& kind = mustKind("applications");
  struct Case {
    const char *record, *want;
  };
  const std::vector<Case> cases = {
      {R"({"id":"1","name":"web","email":"a@b.c","zone":"z"})", "web"},
      {R"({"id":"1","email":"dev@shop.test"})", "dev@shop.test"},
      {R"({"id":"1","name":"","zone":"shop.test"})", "shop.test"},
      {R"({"id":"1"})", "1"},
      {R"({})", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(kind.label(obj(c.record)), c.want) << c.record;
}

// The whole value must match, so "tsr_x" does not find the prefix "tsr_x9", and blanks are not
// trimmed, so a caller has to trim first. Folding reaches beyond ASCII: "équipe-ci" finds
// "Équipe-CI".
TEST(CatalogTest, MatchesIdNameEmailOrPrefixUnderCaseFolding) {
  const auto& kind = mustKind("tokens");
  // The member record is tried against the tokens kind as well, so the keys that match are those
  // the record holds, such as the email, which a token here lacks.
  const Record token = obj(R"({"id":"ab12","name":"Équipe-CI","prefix":"tsr_x9"})");
  const Record member = obj(R"({"id":"m1","email":"Dev@Shop.test"})");
  struct Case {
    const Record* record;
    const char* text;
    bool want;
  };
  const std::vector<Case> cases = {
      {&token, "tsr_x9", true},        {&token, "TSR_X9", true},
      {&token, "AB12", true},          {&token, "équipe-ci", true},
      {&token, " tsr_x9", false},      {&token, "tsr_x", false},
      {&member, "dev@shop.TEST", true}, {&member, "m1", true},
      // An empty text never matches, though the member has no name or prefix.
      {&member, "", false},            {&token, "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kind.matches(*c.record, c.text), c.want) << "'" << c.text << "'";
  }
}

// An identifier is exactly 32 lowercase hexadecimal digits. The refused cases differ by one step
// each: capitals, 31 digits, 33 digits, a "g" at the end, a leading blank. The resolver tests
// below use this shape to tell identifiers from names.
TEST(CatalogTest, IsID) {
  struct Case {
    std::string text;
    bool want;
  };
  const std::vector<Case> cases = {
      {"0123456789abcdef0123456789abcdef", true},
      {"0123456789ABCDEF0123456789abcdef", false},
      {"0123456789abcdef0123456789abcde", false},
      {"0123456789abcdef0123456789abcdef0", false},
      {"0123456789abcdef0123456789abcdeg", false},
      {" 123456789abcdef0123456789abcdef", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isID(c.text), c.want) << c.text;
}

// The lookup for words written in the code itself takes singular and plural, such as "release" and
// "releases".
TEST(CatalogTest, MustResourceTakesExactBuiltInWords) {
  EXPECT_EQ(mustKind("applications").plural, "applications");
  EXPECT_EQ(mustKind("builds").plural, "builds");
  EXPECT_EQ(mustKind("release").plural, "releases");
  EXPECT_EQ(mustKind("tokens").plural, "tokens");
}

// An unknown word ends the process with a message, so EXPECT_DEATH runs each call in a child
// process. Neither letter case nor aliases are forgiven, unlike in kindFor, which accepts "APPS"
// and "app" from users.
TEST(CatalogDeathTest, MustResourceStopsOnAWordTheCatalogLacks) {
  EXPECT_DEATH(mustKind("Applications"), "unknown built-in resource Applications");
  EXPECT_DEATH(mustKind("app"), "unknown built-in resource app");
}

// ---- manifest keys and phases ------------------------------------------------------

TEST(CatalogTest, FieldsHoldEveryKeyThatManifestsAndBodyBuildersUse) {
  for (const Kind& k : kinds()) {
    SCOPED_TRACE(k.plural);
    const std::vector<Field> all = manifestFields(k);
    // Works in both directions: a kind with a payload must list fields, and a kind without one
    // must list none.
    EXPECT_EQ(all.empty(), !k.payload) << "a kind manifests write lists its keys";
    std::vector<std::string> paths, spec;
    for (const Field& f : all) {
      EXPECT_FALSE(f.type.empty() || f.meaning.empty()) << f.path;
      // A default is given as a value or described in a note, but not both. A field may also have
      // neither.
      EXPECT_TRUE(f.byDefault.is_null() || f.byDefaultNote.empty()) << f.path;
      paths.push_back(f.path);
      // Drops the five characters of "spec.", so "spec.port" is kept as "port", the form that
      // relations and specKeys() use.
      if (f.path.starts_with("spec.")) spec.push_back(f.path.substr(5));
    }
    // Every key a relation reads is a key of the kind, and says what it names.
    for (const Relation& r : k.relations) {
      // Collects the name key, the identifier key and the keys read before them, so that one loop
      // can hold them all to the same rule.
      std::vector<const char*> keys{r.nameKey, r.idKey};
      keys.insert(keys.end(), r.readFirst.begin(), r.readFirst.end());
      for (const char* key : keys) {
        const bool there = std::count(spec.begin(), spec.end(), key) > 0 ||
                           std::count(paths.begin(), paths.end(), std::string("metadata.") + key) > 0;
        // A relation's identifier key may be absent from the field list; its other keys must
        // appear under spec or metadata.
        EXPECT_TRUE(there || std::string(key) == r.idKey) << key;
        // The question is asked with "spec." even when the key was found under metadata, so
        // related() must answer for that spelling too.
        EXPECT_EQ(k.related(std::string("spec.") + key), r.collection) << key;
      }
    }
    // The typo warnings know the spec keys of the fields and the platform's.
    if (k.openSpec || spec.empty()) {
      // An open spec accepts keys the catalog does not list, and an empty key list is how
      // specKeys() shows that there is nothing to compare with.
      EXPECT_THAT(k.specKeys(), ::testing::IsEmpty());
    } else {
      // The comparison is ordered: first the spec keys as the fields list them, then the
      // platform's own keys.
      spec.insert(spec.end(), k.platformKeys.begin(), k.platformKeys.end());
      EXPECT_EQ(k.specKeys(), spec);
    }
  }
  // A real field that names no other record gives an empty collection, while metadata.tenant leads
  // to the tenants.
  EXPECT_EQ(mustKind("applications").related("spec.port"), "");
  EXPECT_EQ(mustKind("projects").related("metadata.tenant"), "tenants");
}

// Filling leaves a key that is already set alone, so port stays 9000, and appends the missing
// ones. A Boost.JSON object keeps insertion order, so the serialized text also pins the order in
// which the defaults are added.
TEST(CatalogTest, CreationDefaultsComeFromTheFields) {
  boost::json::object spec{{"port", 9000}};
  fillDefaults(mustKind("applications"), spec);
  EXPECT_EQ(boost::json::serialize(spec),
            R"({"port":9000,"type":"service","replicas":1,"strategy":"rolling",)"
            R"("dockerfile":"Dockerfile","branchRegex":".*","tagRegex":"^v[0-9].*"})");
  boost::json::object repo;
  fillDefaults(mustKind("repositories"), repo);
  EXPECT_EQ(boost::json::serialize(repo), R"({"provider":"github","webhookMode":"signed"})");
}

TEST(CatalogTest, PhasesSayWhereARecordMayGoNext) {
  for (const Kind& k : kinds()) {
    SCOPED_TRACE(k.plural);
    // A kind whose table shows a phase knows its phases, and they lead to phases of its own.
    if (std::count(k.headers.begin(), k.headers.end(), "PHASE") > 0) {
      EXPECT_FALSE(k.phases.empty());
    }
    for (const Phase& p : k.phases) {
      // phase() gives null for a name the kind does not have, so this finds a misspelt or removed
      // successor.
      for (const std::string& next : p.next) EXPECT_NE(k.phase(next), nullptr) << p.name << " " << next;
    }
  }
  const Kind& builds = mustKind("builds");
  const Kind& releases = mustKind("releases");
  // "leads" is the answer for the step from one phase to the other; "ended" depends on the first
  // phase alone.
  struct Case {
    const Kind* kind;
    std::string from, to;
    bool leads, ended;
  };
  // Staying in place counts as allowed even after the end: Succeeded to Succeeded leads and is
  // ended. Failed to Succeeded is refused because a failed build is over, while a failed
  // application may still go to Running. An unknown or empty phase never counts as ended, so a
  // phase name the table lacks does not block a record.
  const std::vector<Case> cases = {
      {&builds, "Pending", "Succeeded", true, false},
      {&builds, "Running", "Pending", false, false},
      {&builds, "Failed", "Succeeded", false, true},
      {&builds, "Succeeded", "Succeeded", true, true},
      // Phases are compared exactly; one the table does not know may lead anywhere.
      {&builds, "succeeded", "Succeeded", true, false},
      {&builds, "", "Succeeded", true, false},
      {&releases, "AwaitingApproval", "Superseded", true, false},
      {&releases, "Deployed", "AwaitingApproval", false, false},
      {&releases, "Superseded", "Deployed", false, true},
      {&mustKind("applications"), "Failed", "Running", true, false},
      {&mustKind("hosts"), "Ready", "Pending", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.kind->leadsTo(c.from, c.to), c.leads) << c.kind->plural << " " << c.from << " " << c.to;
    EXPECT_EQ(c.kind->ended(c.from), c.ended) << c.kind->plural << " " << c.from;
  }
}

// ---- kind words -----------------------------------------------------------------

TEST_F(ProjectTest, ResourceForAcceptsEveryWordOfEveryKind) {
  for (const Kind& r : kinds()) {
    std::vector<std::string> words = r.aliases;
    words.push_back(r.plural);
    words.push_back(r.singular);
    // Compares addresses, so a word shared by two kinds would fail for one of them, as kindFor can
    // return just one.
    for (const auto& w : words) EXPECT_EQ(&kindFor(w), &r) << w;
  }
  // The short words as users type them, singular and plural.
  const std::map<std::string, std::string> shortWords = {
      {"apps", "applications"}, {"repos", "repositories"}, {"certs", "certificates"},
      {"projs", "projects"},    {"accounts", "users"},     {"flavors", "podflavors"},
      {"zones", "dnszones"},    {"accesstokens", "tokens"}, {"memberships", "members"}};
  for (const auto& [word, plural] : shortWords) EXPECT_EQ(kindFor(word).plural, plural) << word;
  // Blanks, tabs and line ends around the word are trimmed and letter case is ignored.
  for (const char* w : {"App", "APPLICATIONS", " app ", "\tApplication\n", "APPS"}) {
    EXPECT_EQ(kindFor(w).plural, "applications") << w;
  }
}

// The error quotes the word as typed, blanks included, though matching trims it. The suggestions
// are the plurals in catalog order, so a new kind changes this text. The start of a word, such as
// "Applicat", is not enough.
TEST_F(ProjectTest, ResourceForRefusesOtherWords) {
  const std::string all =
      "projects, members, applications, repositories, secrets, hosts, builds, releases, "
      "tenants, users, certificates, dnszones, podflavors, tokens";
  EXPECT_EQ(ErrorOf([&] { kindFor("appz"); }),
            "unknown resource \"appz\"; try one of: " + all);
  EXPECT_EQ(ErrorOf([&] { kindFor(" Applicat "); }),
            "unknown resource \" Applicat \"; try one of: " + all);
  EXPECT_EQ(ErrorOf([&] { kindFor(""); }), "unknown resource \"\"; try one of: " + all);
}

// ---- cells ------------------------------------------------------------------------

TEST_F(ProjectTest, ColumnsOfEveryKind) {
  // Records without related identifiers: no cell needs a request. A createdAt
  // in the future reads 0s.
  const std::string future = R"("createdAt":"2999-01-01T00:00:00Z")";
  struct Case {
    const char* plural;
    std::string record, want;
  };
  // Absent values differ by column: a missing phase or age is blank, a token never used shows "-",
  // and one without an expiry shows "never". Booleans become yes or no. A commit is cut to seven
  // characters, 0123456789abcdef to 0123456, and a shorter one stays whole. A creation time that
  // cannot be parsed is shown as it came.
  const std::vector<Case> cases = {
      {"projects", R"({"name":"shop","tenantID":"t1","role":"owner","status":{"phase":"Ready"},)" +
                       future + "}",
       "shop|t1|owner|Ready|0s"},
      {"members", R"({"id":"u1","email":"dev@shop.test","role":"developer"})",
       "dev@shop.test|developer|u1"},
      {"applications",
       R"({"name":"web","spec":{"type":"container","exposed":true,"replicas":2},)" + future + "}",
       "web|container||yes|2||0s"},
      {"repositories",
       R"({"name":"src","spec":{"provider":"git","url":"https://git.test/src","hasCredentials":false},"status":{"phase":"Synced"}})",
       "src|git|https://git.test/src|no|Synced|"},
      {"secrets",
       R"({"name":"env","spec":{"type":"line","confidential":true,"keys":["A","B"]}})",
       "env|line|yes|A,B||"},
      {"hosts", R"({"name":"www","spec":{"hostname":"www.shop.test","hasCertificate":true}})",
       "www|www.shop.test|yes||"},
      {"builds", R"({"name":"web-1","spec":{"ref":"main","commit":"0123456789abcdef"}})",
       "web-1||main|0123456||"},
      {"builds", R"({"name":"web-2","spec":{"commit":"abc"}})", "web-2|||abc||"},
      {"releases", R"({"name":"web-r1","spec":{"image":"reg/web:1","approved":false}})",
       "web-r1||reg/web:1|no||"},
      {"tenants", R"({"id":"t1","name":"acme","role":"admin"})", "acme|admin|t1"},
      {"users", R"({"id":"u1","email":"root@acme.test","platformAdmin":true})",
       "root@acme.test|yes|u1"},
      {"certificates", R"({"name":"c1","spec":{"domain":"shop.test","hasCertificate":false}})",
       "c1|shop.test|no||"},
      {"dnszones", R"({"name":"shop.test","status":{"phase":"Active"}})", "shop.test|Active|"},
      {"podflavors",
       R"({"name":"small","spec":{"cpu":0.5,"memory":"512Mi","ephemeralStorage":"1Gi","description":"tiny"}})",
       "small|0.5|512Mi|1Gi|tiny"},
      {"tokens", R"({"id":"k1","name":"ci","prefix":"tsr_ab","createdAt":"not a time"})",
       "ci|tsr_ab|not a time|-|never|k1"},
  };
  for (const auto& c : cases) {
    const Kind& kind = mustKind(c.plural);
    const Record r = obj(c.record);
    std::vector<std::string> cells;
    for (const auto& col : kind.columns) cells.push_back(col(app().resolver(), kShop, r));
    // Joined with a bar, an empty cell stays visible as two bars side by side, so a value in the
    // wrong column cannot pass.
    EXPECT_EQ(Join(cells, "|"), c.want) << c.plural;
  }
  // A row whose records name no others must be free of requests, otherwise printing a long list
  // would cost a request for nothing.
  EXPECT_TRUE(platform.requests().empty());
}

// Expected values come from render::Timestamp, because the printed hour depends on the time zone
// of the machine running the test. The pattern at the end pins the shape alone: date, blank, hours
// and minutes.
TEST_F(ProjectTest, TokenTimesShowAsLocalStamps) {
  const auto& kind = mustKind("tokens");
  const Record r = obj(
      R"({"createdAt":"2025-03-07T09:05:00Z","lastUsedAt":"2025-03-08T10:00:00Z","expiresAt":"2026-01-01T00:00:00Z"})");
  // Counts from zero over the token headers: 2 is CREATED, 3 is LAST USED and 4 is EXPIRES.
  auto cell = [&](size_t i) { return kind.columns[i](app().resolver(), "", r); };
  EXPECT_EQ(cell(2), render::Timestamp(boost::json::value("2025-03-07T09:05:00Z")));
  EXPECT_EQ(cell(3), render::Timestamp(boost::json::value("2025-03-08T10:00:00Z")));
  EXPECT_EQ(cell(4), render::Timestamp(boost::json::value("2026-01-01T00:00:00Z")));
  EXPECT_THAT(cell(4), ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}"));
}

TEST_F(ProjectTest, RelatedNamesCostOneRequestPerCollectionAndProject) {
  // The identifier r1 appears twice on purpose. The later record wins, so its cell reads "later"
  // and not "src".
  platform.json(tr::testing::shopPath("repositories"),
                R"([{"id":"r1","name":"src"},{"id":"r2","name":"docs"},{"id":"r1","name":"later"}])");
  const auto& col = mustKind("applications").columns[2];  // REPOSITORY
  EXPECT_EQ(col(app().resolver(), kShop, obj(R"({"spec":{"repositoryID":"r2"}})")), "docs");
  EXPECT_EQ(col(app().resolver(), kShop, obj(R"({"spec":{"repositoryID":"r1"}})")), "later");
  // An identifier that the list lacks is shown itself, so the cell still tells something; a record
  // with no identifier gives an empty cell.
  EXPECT_EQ(col(app().resolver(), kShop, obj(R"({"spec":{"repositoryID":"gone"}})")), "gone");
  EXPECT_EQ(col(app().resolver(), kShop, obj(R"({"spec":{}})")), "");
  // The cells above, the unknown identifier included, were all served by one fetched list.
  EXPECT_EQ(platform.count("GET", tr::testing::shopPath("repositories")), 1);
  // Another project is another collection.
  EXPECT_EQ(col(app().resolver(), kOther, obj(R"({"spec":{"repositoryID":"r2"}})")), "r2");
  // The cache key includes the project. The r2 known in the first project must not lend its name
  // "docs" to the second, whose cell shows the bare identifier.
  EXPECT_EQ(platform.count("GET", "/api/v1/projects/" + kOther + "/repositories"), 1);
}

TEST_F(ProjectTest, FailedNameLookupIsRetriedAndShowsTheIdentifier) {
  std::atomic<int> calls{0};
  platform.on("GET", tr::testing::shopPath("applications"), [&](const auto&) {
    Reply r;
    // The first two requests fail and the third succeeds.
    if (++calls < 3) {
      r.status = 500;
      r.body = R"({"error":"busy"})";
    } else {
      r.body = R"([{"id":"a1","name":"web"}])";
    }
    return r;
  });
  const auto& col = mustKind("builds").columns[1];  // APPLICATION
  const Record build = obj(R"({"spec":{"applicationID":"a1"}})");
  // A failed fetch must not be remembered as an empty list, or the name would stay unknown for the
  // rest of the run. Each of the first two calls therefore asks again and falls back to the
  // identifier.
  EXPECT_EQ(col(app().resolver(), kShop, build), "a1");
  EXPECT_EQ(col(app().resolver(), kShop, build), "a1");
  EXPECT_EQ(col(app().resolver(), kShop, build), "web");
  EXPECT_EQ(col(app().resolver(), kShop, build), "web");
  // Four cells but three requests: the fourth is answered from the list the third one fetched.
  EXPECT_EQ(calls.load(), 3);
}

// A name that cannot be found comes back empty instead of as an error, so the caller chooses the
// fallback. An empty identifier or an unknown collection is settled before a request is made.
TEST_F(ProjectTest, LookupNameNeverFails) {
  EXPECT_EQ(app().resolver().lookupName(kShop, "repositories", ""), "");
  EXPECT_EQ(app().resolver().lookupName(kShop, "nonsense", "r1"), "");
  EXPECT_TRUE(platform.requests().empty());
  env["TESSARUNE_SERVER"] = "";  // no client can be built
  std::istringstream in;
  std::ostringstream out, err;
  cmd::App bare(in, out, err, env);
  EXPECT_EQ(bare.resolver().lookupName(kShop, "repositories", "r1"), "");
}

// ---- projects, tenants, accounts ------------------------------------------------

TEST_F(ProjectTest, ResolveProject) {
  const std::string idShaped = "ffffffffffffffffffffffffffffffff";
  // The third project's name has the shape of an identifier, which shows whether names or shapes
  // are tried first.
  platform.json(api("/projects"),
                R"([{"id":")" + kShop + R"(","name":"Shop"},{"id":")" + kOther +
                    R"(","name":"Équipe"},{"id":"n1","name":")" + idShaped + R"("}])");
  struct Case {
    std::string value, want;
  };
  // Values are trimmed and folded, then compared with the names. When no name fits, text shaped
  // like an identifier is returned as it is, even if no project in the list has it. A blank value
  // falls back to the configured project.
  const std::vector<Case> cases = {
      {"shop", kShop},
      {"  SHOP ", kShop},
      {"équipe", kOther},
      {"ÉQUIPE", kOther},
      {idShaped, "n1"},                                        // a name first
      {"0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef"},  // unchecked
      {"", kShop},                                             // the client's default
      {"   ", kShop},
  };
  for (const auto& cs : cases) EXPECT_EQ(app().resolver().resolveProject(cs.value), cs.want) << cs.value;
  // Capitals keep this from being an identifier, and no project has it as a name, so it is
  // refused.
  EXPECT_EQ(ErrorOf([&] { app().resolver().resolveProject("0123456789ABCDEF0123456789ABCDEF"); }),
            "project \"0123456789ABCDEF0123456789ABCDEF\" not found; run tessarune-cli get "
            "projects");
  // The message quotes the trimmed text, unlike the error of kindFor.
  EXPECT_EQ(ErrorOf([&] { app().resolver().resolveProject(" nope "); }),
            "project \"nope\" not found; run tessarune-cli get projects");
  EXPECT_EQ(platform.count("GET", api("/projects")), 1) << "the list is fetched once per run";
}

TEST_F(ProjectTest, ResolveProjectWithoutAnyProjectMakesNoRequest) {
  env.erase("TESSARUNE_PROJECT");
  // A blank value counts as no value, and with no default left the error comes before the list is
  // fetched.
  EXPECT_EQ(ErrorOf([&] { app().resolver().resolveProject(" "); }),
            "a project is required: pass -p/--project NAME, or run tessarune-cli config "
            "set-project NAME");
  EXPECT_TRUE(platform.requests().empty());
}

TEST_F(ProjectTest, FailedProjectListIsNotKept) {
  std::atomic<int> calls{0};
  platform.on("GET", api("/projects"), [&](const auto&) {
    Reply r;
    if (++calls == 1) {
      r.status = 503;
      r.body = R"({"error":"platform starting"})";
    } else {
      r.body = tr::testing::kProjectsJSON;
    }
    return r;
  });
  // An identifier-shaped value is not accepted while the list cannot be read.
  EXPECT_EQ(ErrorOf([&] { app().resolver().resolveProject(kShop); }), "platform starting");
  EXPECT_EQ(app().resolver().resolveProject("shop"), kShop);
  EXPECT_EQ(app().resolver().projectList().size(), 2u);
  // Three resolver calls but two requests: the failed list was fetched again, and projectList()
  // reused the good one.
  EXPECT_EQ(calls.load(), 2);
}

TEST_F(ProjectTest, ResolveTenant) {
  // The second tenant's name equals the first one's identifier apart from letter case, so one text
  // can mean either of them.
  platform.json(api("/tenants"),
                R"([{"id":"7e000000000000000000000000000001","name":"Acme"},)"
                R"({"id":"7e000000000000000000000000000002","name":"7E000000000000000000000000000001"}])");
  EXPECT_EQ(app().resolver().resolveTenant(" acme "), "7e000000000000000000000000000001");
  // Record by record: the first tenant answers to its identifier before the
  // second answers to its name.
  EXPECT_EQ(app().resolver().resolveTenant("7E000000000000000000000000000001"),
            "7e000000000000000000000000000001");
  EXPECT_EQ(ErrorOf([&] { app().resolver().resolveTenant("globex"); }),
            "tenant \"globex\" not found; run tessarune-cli get tenants");
  // One request for each of the three lookups above, the failed one included; tenants are not
  // cached as projects are.
  EXPECT_EQ(platform.count("GET", api("/tenants")), 3) << "tenants are listed on every call";
  EXPECT_EQ(ErrorOf([&] { app().resolver().resolveTenant(""); }),
            "a tenant is required: pass --tenant NAME");
  // The default is a name and goes through the same lookup as a typed one. It is used when the
  // value is empty, where the call before it had to fail.
  env["TESSARUNE_TENANT"] = "acme";
  std::istringstream in;
  std::ostringstream out, err;
  cmd::App withDefault(in, out, err, env);
  EXPECT_EQ(withDefault.resolver().resolveTenant(""), "7e000000000000000000000000000001");
}

TEST_F(ProjectTest, User) {
  platform.json(api("/users"), R"([{"id":"u1","email":"Dev@Shop.test"},{"id":"u2","email":"x"}])");
  const std::string idShaped = "0123456789abcdef0123456789abcdef";
  // Text shaped like an identifier is returned without asking the platform, so an account that
  // does not exist is not noticed here.
  EXPECT_EQ(app().resolver().user(idShaped), idShaped);
  EXPECT_EQ(platform.count("GET", api("/users")), 0);
  EXPECT_EQ(app().resolver().user("dev@shop.TEST"), "u1");
  EXPECT_EQ(app().resolver().user("U2"), "u2");
  EXPECT_EQ(ErrorOf([&] { app().resolver().user("nobody@shop.test"); }),
            "account \"nobody@shop.test\" not found");
  EXPECT_EQ(ErrorOf([&] { app().resolver().user(""); }), "an account email or identifier is required");
  // Three lookups went to the platform. The empty text was refused without a request, and so was
  // not counted.
  EXPECT_EQ(platform.count("GET", api("/users")), 3);
}

// ---- records ----------------------------------------------------------------------

TEST_F(ProjectTest, LookupListsOnEveryCallAndTakesTheFirstMatch) {
  // Two names differ in letter case alone. Asking for "web" gives a1, since the first match under
  // folding wins over the exact spelling in a2.
  platform.json(tr::testing::shopPath("applications"),
                R"([{"id":"a1","name":"Web"},{"id":"a2","name":"web"},{"id":"a3","name":"api"}])");
  const auto& kind = mustKind("applications");
  EXPECT_EQ(render::Field(*app().resolver().lookupNamed(kind, kShop, "web"), "id"), "a1");
  EXPECT_EQ(render::Field(*app().resolver().lookupNamed(kind, kShop, "API"), "id"), "a3");
  EXPECT_FALSE(app().resolver().lookupNamed(kind, kShop, "web ").has_value());
  EXPECT_FALSE(app().resolver().lookupNamed(kind, kShop, "").has_value());
  // Even the empty text, which can match nothing, costs a listing, so four calls make four
  // requests.
  EXPECT_EQ(platform.count("GET", tr::testing::shopPath("applications")), 4);
}

TEST_F(ProjectTest, LookupRanksTheKeysAcrossAllRecords) {
  // A token named like another's prefix, one named like another's identifier.
  platform.json(api("/tokens"),
                R"([{"id":"k1","name":"tsr_throwawa","prefix":"tsr_aaaaaaaa"},)"
                R"({"id":"k2","name":"laptop","prefix":"tsr_throwawa"},)"
                R"({"id":"k3","name":"k4","prefix":"tsr_cccccccc"},)"
                R"({"id":"k4","name":"ci","prefix":"tsr_dddddddd"},)"
                R"({"id":"k5","name":"ci","prefix":"tsr_eeeeeeee"}])");
  const Kind& tokens = mustKind("tokens");
  struct Case {
    const char* text;
    const char* id;     // what findObject takes; "" for nothing
    const char* named;  // what lookupNamed takes, a manifest's name never being an identifier
  };
  // Each key is tried over all records before the next key. For "K4", findObject finds the
  // identifier k4 first, while lookupNamed skips identifiers and takes k3, whose name is k4. For
  // the same reason "k1" gives lookupNamed nothing.
  const Case cases[] = {
      {"tsr_throwawa", "k1", "k1"},  // a name wins over a prefix, whatever the order
      {"K4", "k4", "k3"},            // an identifier wins over a name
      {"k1", "k1", ""},
      {"tsr_EEEEEEEE", "k5", "k5"},  // a prefix alone still names its token
      {"ci", "k4", "k4"},            // on one key, the first record
      {"nobody", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string id;
    try {
      // A miss is reported by exception, leaving the identifier empty to match the empty text in
      // the table. An error of another kind is not caught and fails the test.
      id = render::Field(app().resolver().findObject(tokens, "", c.text), "id");
    } catch (const NotFound&) {
    }
    EXPECT_EQ(id, c.id);
    auto named = app().resolver().lookupNamed(tokens, "", c.text);
    EXPECT_EQ(named ? render::Field(*named, "id") : "", c.named);
  }
  // What removes a record takes no first of several.
  EXPECT_EQ(ErrorOf([&] { app().resolver().findOnly(tokens, "", "ci"); }),
            "token \"ci\" is ambiguous: it names k4, k5; use the identifier");
  // Ambiguity is judged within one key: the text is k1's name and k2's prefix, but the name
  // decides, so a single record is left and nothing is refused.
  EXPECT_EQ(render::Field(app().resolver().findOnly(tokens, "", "tsr_throwawa"), "id"), "k1");
  EXPECT_EQ(ErrorOf([&] { app().resolver().findOnly(tokens, "", "x"); }), "token \"x\" not found");
}

TEST_F(ProjectTest, FindObjectNamesWhatWasNotFound) {
  platform.json(tr::testing::shopPath("applications"), R"([{"id":"a1","name":"web"}])");
  platform.json(api("/dnszones"), "[]");
  // A refused listing must surface as "forbidden" and not as a record that was not found, which
  // would send the user looking for a typing mistake.
  platform.on("GET", tr::testing::shopPath("secrets"), 403, R"({"error":"forbidden"})");
  EXPECT_EQ(render::Field(app().resolver().findObject(mustKind("applications"), kShop, "WEB"), "id"), "a1");
  // For a project kind the message adds the project searched; for a platform kind, such as the
  // zone below, it ends after "not found".
  EXPECT_EQ(ErrorOf([&] { app().resolver().findObject(mustKind("applications"), kShop, "api"); }),
            "application \"api\" not found in project \"" + kShop + "\"");
  EXPECT_EQ(ErrorOf([&] { app().resolver().findObject(mustKind("applications"), kShop, ""); }),
            "application \"\" not found in project \"" + kShop + "\"");
  EXPECT_EQ(ErrorOf([&] { app().resolver().findObject(mustKind("dnszones"), "", "shop.test"); }),
            "dnszone \"shop.test\" not found");
  EXPECT_EQ(ErrorOf([&] { app().resolver().findObject(mustKind("secrets"), kShop, "env"); }),
            "forbidden");
}

}  // namespace
}  // namespace tr::cmd
