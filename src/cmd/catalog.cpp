/*
 * Keeps one table of resource kinds, built on first use, and answers from it which kind a typed
 * word means, where its records live in the API, and how a record turns into table cells and
 * describe rows. App's lookups turn a typed name into an identifier by listing the collection, and
 * throw when nothing matches. lookupName goes the other way for display, through an index App
 * caches per kind and project, and gives empty text on failure. Cells and detail rows are computed
 * when a record is printed, so printing may itself send requests.
 */
#include "cmd/catalog.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <ostream>

#include "base/error.h"
#include "base/strings.h"
#include "base/suggest.h"
#include "client/client.h"
#include "cmd/payload.h"
#include "render/render.h"

namespace tr::cmd {

// ---- resource -------------------------------------------------------------------

std::string resource::listPath(const std::string& projectID) const {
  // A project kind's endpoint is a bare word, so project P and endpoint hosts give
  // /projects/P/hosts. A platform kind's endpoint already starts with a slash and is returned as
  // it is, with projectID ignored.
  if (projectScoped()) return "/projects/" + client::Segment(projectID) + "/" + endpoint;
  return endpoint;
}

resource::Address resource::address(const std::string& projectID, const std::string& id) const {
  // A kind with a bodyKey is addressed by its collection path plus the name of the body field that
  // is to hold the identifier: a member gives /projects/P/members and userID. The other kinds put
  // the identifier in the path and leave the key empty.
  if (!bodyKey.empty()) return {listPath(projectID), bodyKey};
  return {listPath(projectID) + "/" + client::Segment(id), ""};
}

std::string resource::label(const Record& r) const {
  // The first field with text wins, so a record that has both a name and an email is labelled by
  // its name; the identifier is the last resort.
  for (const char* key : {"name", "email", "zone"}) {
    std::string v = render::Field(r, key);
    if (!v.empty()) return v;
  }
  return render::Field(r, "id");
}

bool resource::matches(const Record& r, std::string_view want) const {
  // A field the record lacks reads as empty text, so an empty want would match nearly every record
  // if it were let through.
  if (want.empty()) return false;
  for (const char* key : {"id", "name", "email", "prefix"}) {
    if (EqualFold(render::Field(r, key), want)) return true;
  }
  return false;
}

// ---- column builders ------------------------------------------------------------------

namespace cells {

// Each builder returns a function that owns its copy of the path or key, since the catalog calls
// it long after the builder's arguments are gone.
column field(std::string path) {
  return [path = std::move(path)](App&, const std::string&, const Record& r) {
    return render::Field(r, path);
  };
}

column age(std::string key) {
  return [key = std::move(key)](App&, const std::string&, const Record& r) {
    return render::Age(render::At(r, key));
  };
}

column stamp(std::string key) {
  return [key = std::move(key)](App&, const std::string&, const Record& r) {
    return render::Timestamp(render::At(r, key));
  };
}

column expiry(std::string key) {
  return [key = std::move(key)](App&, const std::string&, const Record& r) -> std::string {
    const boost::json::value& v = render::At(r, key);
    // A missing, null or empty time means that the record does not expire, which the table says in
    // words instead of showing a blank cell.
    if (render::Text(v).empty()) return "never";
    return render::Timestamp(v);
  };
}

column shortened(std::string path, std::size_t n) {
  return [path = std::move(path), n](App&, const std::string&, const Record& r) {
    std::string v = render::Field(r, path);
    // The cut counts bytes, not characters, so it is meant for plain ASCII values: with n at 7 a
    // 40-digit commit keeps its first 7 digits. Shorter values pass unchanged.
    if (v.size() > n) v.resize(n);
    return v;
  };
}

// The cell shows the related record's name and falls back to the raw identifier when no name can
// be found, so a failed lookup never empties the cell. The first row that needs a collection lists
// it; later rows read the cached index.
column relatedTo(std::string path, std::string collection) {
  return [path = std::move(path), collection = std::move(collection)](
             App& app, const std::string& projectID, const Record& r) -> std::string {
    std::string id = render::Field(r, path);
    if (id.empty()) return id;
    std::string name = lookupName(app, projectID, collection, id);
    return name.empty() ? id : name;
  };
}

}  // namespace cells

// ---- the catalog ----------------------------------------------------------------------

namespace {

// Works in three passes: the kinds with their columns, then what manifests may do with each, then
// what the platform keeps of a written body. The later passes find their kind by its plural, so a
// plural that is misspelt in a rule is skipped without an error and the kind keeps its empty
// defaults.
std::vector<resource> buildCatalog() {
  using namespace cells;
  auto kind = [](std::string singular, std::string plural, std::vector<std::string> aliases,
                 std::string_view scope, std::string endpoint, bool readOnly,
                 std::vector<std::string> headers, std::vector<column> columns,
                 detail details = {}) {
    resource r;
    r.singular = std::move(singular);
    r.plural = std::move(plural);
    r.aliases = std::move(aliases);
    r.scope = std::string(scope);
    r.endpoint = std::move(endpoint);
    r.readOnly = readOnly;
    r.headers = std::move(headers);
    r.columns = std::move(columns);
    r.details = std::move(details);
    return r;
  };
  const auto project = kProjectScope;
  const auto platform = kPlatformScope;

  std::vector<resource> c;
  c.push_back(kind("project", "projects", {"proj"}, platform, "/projects", false,
                   {"NAME", "TENANT", "ROLE", "PHASE", "AGE"},
                   {field("name"), field("tenantID"), field("role"), field("status.phase"),
                    age("createdAt")}));
  c.push_back(kind("member", "members", {"membership", "memberships"}, project, "members", false,
                   {"EMAIL", "ROLE", "ID"}, {field("email"), field("role"), field("id")}));
  // Applies to the kind pushed last, so this line must stay directly after its push_back; a kind
  // inserted between them would take the key instead.
  c.back().bodyKey = "userID";
  c.push_back(kind("application", "applications", {"app"}, project, "applications", false,
                   {"NAME", "TYPE", "REPOSITORY", "EXPOSED", "REPLICAS", "PHASE", "AGE"},
                   {field("name"), field("spec.type"),
                    relatedTo("spec.repositoryID", "repositories"), field("spec.exposed"),
                    field("spec.replicas"), field("status.phase"), age("createdAt")},
                   applicationDetails));
  c.push_back(kind("repository", "repositories", {"repo"}, project, "repositories", false,
                   {"NAME", "PROVIDER", "URL", "CREDENTIALS", "PHASE", "AGE"},
                   {field("name"), field("spec.provider"), field("spec.url"),
                    field("spec.hasCredentials"), field("status.phase"), age("createdAt")},
                   repositoryDetails));
  c.push_back(kind("secret", "secrets", {}, project, "secrets", false,
                   {"NAME", "TYPE", "CONFIDENTIAL", "KEYS", "PHASE", "AGE"},
                   {field("name"), field("spec.type"), field("spec.confidential"),
                    field("spec.keys"), field("status.phase"), age("createdAt")}));
  c.push_back(kind("host", "hosts", {}, project, "hosts", false,
                   {"NAME", "HOSTNAME", "TLS", "PHASE", "AGE"},
                   {field("name"), field("spec.hostname"), field("spec.hasCertificate"),
                    field("status.phase"), age("createdAt")}));
  // Read-only: builds and releases get no body builder below, and their refusal says where such
  // records come from.
  c.push_back(kind("build", "builds", {}, project, "builds", true,
                   {"NAME", "APPLICATION", "REF", "COMMIT", "PHASE", "AGE"},
                   {field("name"), relatedTo("spec.applicationID", "applications"),
                    field("spec.ref"), shortened("spec.commit", 7), field("status.phase"),
                    age("createdAt")},
                   buildDetails));
  c.push_back(kind("release", "releases", {}, project, "releases", true,
                   {"NAME", "APPLICATION", "IMAGE", "APPROVED", "PHASE", "AGE"},
                   {field("name"), relatedTo("spec.applicationID", "applications"),
                    field("spec.image"), field("spec.approved"), field("status.phase"),
                    age("createdAt")},
                   releaseDetails));
  c.push_back(kind("tenant", "tenants", {}, platform, "/tenants", false, {"NAME", "ROLE", "ID"},
                   {field("name"), field("role"), field("id")}));
  c.back().bodyKey = "id";
  c.push_back(kind("user", "users", {"account"}, platform, "/users", false,
                   {"EMAIL", "PLATFORM ADMIN", "ID"},
                   {field("email"), field("platformAdmin"), field("id")}));
  c.back().bodyKey = "id";
  c.push_back(kind("certificate", "certificates", {"cert"}, platform, "/certificates", false,
                   {"NAME", "DOMAIN", "TLS", "PHASE", "AGE"},
                   {field("name"), field("spec.domain"), field("spec.hasCertificate"),
                    field("status.phase"), age("createdAt")}));
  c.back().bodyKey = "id";
  c.push_back(kind("dnszone", "dnszones", {"zone", "zones"}, platform, "/dnszones", false,
                   {"ZONE", "PHASE", "AGE"},
                   {field("name"), field("status.phase"), age("createdAt")}));
  c.back().bodyKey = "id";
  c.push_back(kind("podflavor", "podflavors", {"flavor", "flavors"}, platform, "/podflavors",
                   false, {"NAME", "CPU", "MEMORY", "STORAGE", "DESCRIPTION"},
                   {field("name"), field("spec.cpu"), field("spec.memory"),
                    field("spec.ephemeralStorage"), field("spec.description")}));
  c.back().bodyKey = "id";
  c.push_back(kind("token", "tokens", {"accesstoken"}, platform, "/tokens", false,
                   {"NAME", "PREFIX", "CREATED", "LAST USED", "EXPIRES", "ID"},
                   {field("name"), field("prefix"), stamp("createdAt"), stamp("lastUsedAt"),
                    expiry("expiresAt"), field("id")}));
  c.back().bodyKey = "id";

  // What manifests (apply, create) do with each kind: its body builder, or
  // the reason it is refused; the spec key that may stand in for its name;
  // what a write of it makes stale within the run.
  struct ManifestRule {
    // The default arguments let a row stop after its builder; the rest is then empty, meaning no
    // refusal, no name taken from the spec and nothing to do after a write.
    ManifestRule(std::string_view p, payloadFn build, std::string refused = "",
                 std::string nameKey = "", std::function<void(App&)> written = {})
        : plural(p),
          payload(std::move(build)),
          refusal(std::move(refused)),
          nameFromSpec(std::move(nameKey)),
          afterWrite(std::move(written)) {}
    std::string_view plural;
    payloadFn payload;
    std::string refusal;
    std::string nameFromSpec;
    std::function<void(App&)> afterWrite;
  };
  const std::string workflow = " records are produced by the build and release workflow";
  // A row with a null builder gives the reason a manifest of that kind is refused, and the other
  // rows leave the reason empty. Writing a project drops the cached project list, so that a later
  // document in the same run can name the project just created. A certificate may take its name
  // from spec.domain.
  const ManifestRule rules[] = {
      {"projects", payloads::projects, "", "", [](App& app) { app.forgetProjects(); }},
      {"members", nullptr,
       "use tessarune-cli create member -p PROJECT --user EMAIL --role ROLE to grant access"},
      {"applications", payloads::applications},
      {"repositories", payloads::repositories},
      {"secrets", payloads::secrets},
      {"hosts", payloads::hosts},
      {"builds", nullptr, "build" + workflow},
      {"releases", nullptr, "release" + workflow},
      {"tenants", payloads::tenants},
      {"users", payloads::users},
      {"certificates", payloads::certificates, "", "domain"},
      {"dnszones", payloads::dnszones},
      {"podflavors", payloads::podflavors},
      {"tokens", nullptr, "use tessarune-cli token create --name NAME so the secret is shown once"},
  };
  for (const ManifestRule& rule : rules) {
    for (resource& r : c) {
      if (r.plural != rule.plural) continue;
      r.payload = rule.payload;
      r.refusal = rule.refusal;
      r.nameFromSpec = rule.nameFromSpec;
      r.afterWrite = rule.afterWrite;
    }
  }

  // What the platform keeps of a body: material it never shows again, keys
  // it stores elsewhere in the record, and what it works out from the rest.
  using Derived = std::function<void(Record&, const Record&)>;
  // specFlag sets spec.<key> to true when the body carries a non-empty value
  // under bodyKey.
  auto specFlag = [](std::string bodyKey, std::string key) -> Derived {
    // The strings are captured by copy because the returned function outlives this call. It only
    // ever turns the flag on: a body without the key, or with null, an empty object or empty text
    // there, leaves the flag as the stored record has it.
    return [bodyKey, key](Record& after, const Record& body) {
      const boost::json::value* v = body.if_contains(bodyKey);
      if (!v || v->is_null() || (v->is_object() && v->get_object().empty()) ||
          (v->is_string() && v->get_string().empty())) {
        return;
      }
      // Indexing adds a null spec when the record has none, and anything that is not an object is
      // replaced, so that get_object below cannot throw.
      boost::json::value& spec = after["spec"];
      if (!spec.is_object()) spec = boost::json::object();
      spec.get_object()[key] = true;
    };
  };
  // secretKeys: values, when sent, replace the stored ones; spec.keys lists
  // their names in order.
  const Derived secretKeys = [](Record& after, const Record& body) {
    const boost::json::value* values = body.if_contains("values");
    if (!values || !values->is_object() || values->get_object().empty()) return;
    std::vector<std::string> names;
    for (const auto& kv : values->get_object()) names.emplace_back(kv.key());
    std::sort(names.begin(), names.end());
    boost::json::value& spec = after["spec"];
    if (!spec.is_object()) spec = boost::json::object();
    spec.get_object()["keys"] = boost::json::array(names.begin(), names.end());
  };
  struct StoredRule {
    std::string_view plural;
    std::vector<std::string> writeOnly;
    std::vector<std::pair<std::string, std::string>> storedAt;
    Derived derived;
  };
  // Kinds without a row here have no write-only keys, no moved keys and nothing derived. The
  // certificate row records that domain in the body is found at spec.domain in the stored record.
  const StoredRule stored[] = {
      {"applications", {"values", "credentials"}, {}, {}},
      {"repositories", {"values", "credentials"}, {}, specFlag("credentials", "hasCredentials")},
      {"secrets", {"values", "credentials"}, {}, secretKeys},
      {"hosts", {"values", "credentials"}, {}, {}},
      {"users", {"password"}, {}, {}},
      {"certificates", {"certificate", "privateKey"}, {{"domain", "spec.domain"}},
       specFlag("certificate", "hasCertificate")},
  };
  for (const StoredRule& rule : stored) {
    for (resource& r : c) {
      if (r.plural != rule.plural) continue;
      r.writeOnly = rule.writeOnly;
      r.storedAt = rule.storedAt;
      r.derived = rule.derived;
    }
  }
  return c;
}

}  // namespace

const std::vector<resource>& catalog() {
  // Built once, on the first call, and never changed afterwards, so references to its entries stay
  // valid for the rest of the run. Callers such as resourceFor rely on that.
  static const std::vector<resource> table = buildCatalog();
  return table;
}

// For words written in the program itself: the match is exact, without aliases or case folding,
// and a miss ends the process. A word typed by the user belongs in resourceFor, which throws an
// error with a suggestion.
const resource& mustResource(std::string_view word) {
  for (const resource& r : catalog()) {
    if (r.plural == word || r.singular == word) return r;
  }
  std::cerr << "unknown built-in resource " << word << std::endl;
  std::abort();
}

// True for exactly 32 lower-case hexadecimal digits. Upper-case digits do not count, so such a
// value goes through the name lookups instead.
bool isID(std::string_view s) {
  if (s.size() != 32) return false;
  for (char ch : s) {
    if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return false;
  }
  return true;
}

// ---- lookups ------------------------------------------------------------------------------

const resource& App::resourceFor(std::string_view word) const {
  // Blanks around the word and its case do not matter: " App " finds application through its alias
  // app.
  std::string want = FoldCase(TrimSpace(word));
  for (const resource& r : catalog()) {
    if (want == r.plural || want == r.singular) return r;
    for (const std::string& alias : r.aliases) {
      if (want == alias) return r;
    }
  }
  // The message lists the plurals alone, while the suggestion is sought among one group of words
  // per kind, so that a near miss of an alias is recognised too.
  std::vector<std::string> plurals;
  std::vector<std::vector<std::string>> words;
  for (const resource& r : catalog()) {
    plurals.push_back(r.plural);
    words.push_back({r.plural, r.singular});
    words.back().insert(words.back().end(), r.aliases.begin(), r.aliases.end());
  }
  throw Mistyped("unknown resource " + render::Quote(word) + "; try one of: " + Join(plurals, ", "),
                 Closest(TrimSpace(word), words));
}

const Records& App::projectList(client::Client& c) {
  // Fetched once and kept until forgetProjects. If the request throws, nothing is stored and the
  // next call asks again.
  if (!projects_) projects_ = c.GetList("/projects");
  return *projects_;
}

// Ends the life of the list that projectList returned by reference, so no caller may hold that
// reference across a project write.
void App::forgetProjects() { projects_.reset(); }

std::string App::resolveProject(client::Client& c, std::string_view value) {
  std::string want = first({value, c.Project()});
  if (want.empty()) {
    throw Error(
        "a project is required: pass -p/--project NAME, or run tessarune-cli config "
        "set-project NAME");
  }
  // Names are tried before the identifier form, so a project whose name looks like an identifier
  // is still found by its name.
  for (const auto& p : projectList(c)) {
    if (!p.is_object()) continue;
    if (EqualFold(render::Field(p.get_object(), "name"), want)) return render::Field(p.get_object(), "id");
  }
  // An identifier that matches no name is passed on unchecked, so a project missing from the list
  // can still be addressed; the API then decides whether it exists.
  if (isID(want)) return want;
  throw Error("project " + render::Quote(want) + " not found; run tessarune-cli get projects");
}

std::string App::resolveTenant(client::Client& c, std::string_view value) {
  std::string want = first({value, c.Tenant()});
  if (want.empty()) throw Error("a tenant is required: pass --tenant NAME");
  // Tenants are listed on every call. One pass compares name and identifier together, so the first
  // record that fits either wins, and unlike a project an identifier that is not in the list is
  // refused.
  for (const auto& t : c.GetList("/tenants")) {
    if (!t.is_object()) continue;
    const Record& r = t.get_object();
    std::string id = render::Field(r, "id");
    if (EqualFold(render::Field(r, "name"), want) || EqualFold(id, want)) return id;
  }
  throw Error("tenant " + render::Quote(want) + " not found; run tessarune-cli get tenants");
}

std::string App::user(client::Client& c, std::string_view value) {
  if (value.empty()) throw Error("an account email or identifier is required");
  // A value in identifier form is returned without a request. Anything else is compared with both
  // email and identifier, so an identifier typed in upper case is still found.
  if (isID(value)) return std::string(value);
  for (const auto& u : c.GetList("/users")) {
    if (!u.is_object()) continue;
    const Record& r = u.get_object();
    std::string id = render::Field(r, "id");
    if (EqualFold(render::Field(r, "email"), value) || EqualFold(id, value)) return id;
  }
  throw Error("account " + render::Quote(value) + " not found");
}

const std::map<std::string, std::string>* App::index(const resource& kind,
                                                      const std::string& projectID) {
  // Platform kinds are asked for with an empty project, as in podflavors/, while hosts of project
  // P are kept under hosts/P. The same identifier can thus never be read from another project's
  // index.
  std::string key = kind.plural + "/" + projectID;
  if (auto it = cache_.find(key); it != cache_.end()) return &it->second;
  Records list;
  try {
    // Making the client is inside the try as well, so a failure there also means no names rather
    // than an error.
    list = api().GetList(kind.listPath(projectID));
  } catch (const std::exception&) {
    // Names are for display only: the caller shows identifiers instead, and
    // the next call asks again.
    return nullptr;
  }
  std::map<std::string, std::string> names;
  for (const auto& v : list) {
    if (!v.is_object()) continue;
    // Records without an identifier all land under the empty key, which lookupName never asks for.
    names[render::Field(v.get_object(), "id")] = render::Field(v.get_object(), "name");
  }
  return &cache_.emplace(std::move(key), std::move(names)).first->second;
}

// Returns empty text for an empty identifier, an unknown kind, a failed listing, an identifier not
// in the list and a record without a name alike; callers choose what to show instead.
std::string lookupName(App& app, const std::string& projectID, std::string_view plural,
                       const std::string& id) {
  if (id.empty()) return "";
  const resource* kind = nullptr;
  try {
    kind = &app.resourceFor(plural);
  } catch (const Error&) {
    return "";
  }
  const auto* names = app.index(*kind, projectID);
  if (!names) return "";
  auto it = names->find(id);
  return it == names->end() ? std::string() : it->second;
}

std::optional<Record> App::lookup(client::Client& c, const resource& kind,
                                  const std::string& projectID, std::string_view want) {
  // The first record in list order that matches any of its fields wins; a later record with an
  // exact identifier match does not take precedence. The result is a copy, independent of the
  // list.
  for (const auto& v : c.GetList(kind.listPath(projectID))) {
    if (v.is_object() && kind.matches(v.get_object(), want)) return v.get_object();
  }
  return std::nullopt;
}

Record App::findObject(client::Client& c, const resource& kind, const std::string& projectID,
                       std::string_view want) {
  if (auto found = lookup(c, kind, projectID, want)) return std::move(*found);
  // An empty projectID marks a platform kind here, whose message then names no project.
  if (!projectID.empty()) {
    throw Error(kind.singular + " " + render::Quote(want) + " not found in project " +
                render::Quote(projectID));
  }
  throw Error(kind.singular + " " + render::Quote(want) + " not found");
}

// ---- detail rows of describe ------------------------------------------------------------

Rows applicationDetails(App& app, const std::string& projectID, const Record& r) {
  Rows rows{{"Type", render::Field(r, "spec.type")}};
  // The repository row is left out when no name is found, whereas host and pod flavor keep their
  // row with a dash, which tells that one is set but its name is unknown.
  if (std::string repo = lookupName(app, projectID, "repositories", render::Field(r, "spec.repositoryID"));
      !repo.empty()) {
    rows.emplace_back("Repository", repo);
  }
  if (std::string host = render::Field(r, "spec.hostID"); !host.empty()) {
    rows.emplace_back("Host", render::Dash(lookupName(app, projectID, "hosts", host)));
  }
  if (std::string flavor = render::Field(r, "spec.podFlavorID"); !flavor.empty()) {
    // Pod flavors belong to the platform, so the project is passed empty to share one cached
    // index.
    rows.emplace_back("Pod flavor", render::Dash(lookupName(app, "", "podflavors", flavor)));
  }
  if (std::string path = render::Field(r, "spec.path"); !path.empty()) rows.emplace_back("Path", path);
  return rows;
}

Rows repositoryDetails(App&, const std::string&, const Record& r) {
  Rows rows{{"Provider", render::Field(r, "spec.provider")}};
  // The path is built from the identifier, so without one there is no row at all.
  if (std::string id = render::Field(r, "id"); !id.empty()) {
    rows.emplace_back("Webhook path", "/api/v1/webhooks/" + id);
  }
  return rows;
}

Rows buildDetails(App& app, const std::string& projectID, const Record& r) {
  return {
      {"Application",
       render::Dash(lookupName(app, projectID, "applications", render::Field(r, "spec.applicationID")))},
      {"Logs", "tessarune-cli logs " + render::Field(r, "name")},
  };
}

Rows releaseDetails(App& app, const std::string& projectID, const Record& r) {
  Rows rows{
      {"Application",
       render::Dash(lookupName(app, projectID, "applications", render::Field(r, "spec.applicationID")))},
  };
  // Present only on a release made by a rollback, and shown as stored, with no name lookup.
  if (std::string of = render::Field(r, "spec.rollbackOf"); !of.empty()) {
    rows.emplace_back("Rollback of", of);
  }
  return rows;
}

// ---- row printing -------------------------------------------------------------------------

void writeFields(std::ostream& out, const Rows& rows) {
  std::size_t width = 0;
  for (const auto& [label, value] : rows) {
    // Widths are measured on the text as it will be printed, after render::Visible, or the columns
    // would shift wherever that changes a label.
    width = std::max(width, render::DisplayWidth(render::Visible(label)));
  }
  for (const auto& [label, value] : rows) {
    std::string cell = render::Visible(label) + ":";
    // Pads to the widest label plus its colon: with Type and Repository the width is 10, so
    // "Type:" at 5 gets 6 blanks and "Repository:" gets none. The subtraction cannot go below zero
    // because width is the maximum over these same labels.
    cell.append(width + 1 - render::DisplayWidth(cell), ' ');
    out << "  " << cell << "  " << (value.empty() ? std::string("-") : render::Visible(value))
        << "\n";
  }
}

Rows sortedPairs(const boost::json::object& o) {
  Rows rows;
  // Sorted keys give the same order on every run, whatever order the document had; each key comes
  // from the object itself, so at cannot fail.
  for (const std::string& key : render::SortedKeys(o)) {
    rows.emplace_back(key, render::Text(o.at(key)));
  }
  return rows;
}

}  // namespace tr::cmd
