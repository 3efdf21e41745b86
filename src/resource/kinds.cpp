#include "resource/kinds.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <iterator>

#include "base/error.h"
#include "base/strings.h"
#include "base/suggest.h"
#include "client/client.h"
#include "render/render.h"
#include "resource/export.h"
#include "resource/manifest.h"
#include "resource/payload.h"

namespace tr::resource {

// ---- Kind -----------------------------------------------------------------------

std::string Kind::listPath(const std::string& projectID) const {
  if (projectScoped()) return "/projects/" + client::Segment(projectID) + "/" + endpoint;
  return endpoint;
}

std::string Relation::written(const boost::json::object& spec) const {
  for (const char* key : readFirst) {
    if (std::string text = stringValue(spec, key); !text.empty()) return text;
  }
  return stringValue(spec, nameKey);
}

Kind::Address Kind::address(const std::string& projectID, const std::string& id) const {
  if (!bodyKey.empty()) return {listPath(projectID), bodyKey};
  return {listPath(projectID) + "/" + client::Segment(id), ""};
}

std::string Kind::label(const Record& r) const {
  std::string spare;
  return std::string(labelOf(r, spare));
}

std::string_view Kind::labelOf(const Record& r, std::string& spare) {
  for (const char* key : kLabelKeys) {
    const std::string_view text = render::TextOf(render::At(r, key), spare);
    if (!text.empty()) return text;
  }
  return {};
}

int Kind::matchRank(const Record& r, std::string_view want, int from) const {
  if (want.empty()) return -1;
  for (int i = from; i < static_cast<int>(std::size(kMatchKeys)); ++i) {
    if (EqualFold(render::Field(r, kMatchKeys[i]), want)) return i;
  }
  return -1;
}

// ---- cell builders ----------------------------------------------------------------

namespace {

// nameIn: the name of the record of collection whose identifier is id, or id
// when none is found; empty for an empty id.
std::string nameIn(Resolver& r, const std::string& projectID, const std::string& collection,
                   const std::string& id) {
  if (id.empty()) return id;
  std::string name = r.lookupName(projectID, collection, id);
  return name.empty() ? id : name;
}

}  // namespace

std::string Cell::operator()(Resolver& r, const std::string& projectID, const Record& rec) const {
  return text(r, projectID, render::At(rec, path));
}

namespace cells {

using Value = boost::json::value;

Cell field(std::string path) {
  return {std::move(path),
          [](Resolver&, const std::string&, const Value& v) { return render::Text(v); },
          {},
          true};
}

Cell age(std::string key) {
  return {std::move(key),
          [](Resolver&, const std::string&, const Value& v) { return render::Age(v); }};
}

Cell stamp(std::string key) {
  return {std::move(key),
          [](Resolver&, const std::string&, const Value& v) { return render::Timestamp(v); }};
}

Cell expiry(std::string key) {
  return {std::move(key), [](Resolver&, const std::string&, const Value& v) -> std::string {
            if (render::Text(v).empty()) return "never";
            return render::Timestamp(v);
          }};
}

Cell hiddenPassword(std::string path) {
  return {std::move(path), [](Resolver&, const std::string&, const Value& v) {
            return render::HidePassword(render::Text(v));
          }};
}

Cell shortened(std::string path, std::size_t n) {
  return {std::move(path), [n](Resolver&, const std::string&, const Value& v) {
            std::string text = render::Text(v);
            if (text.size() > n) text.resize(n);
            return text;
          }};
}

Cell relatedTo(std::string path, std::string collection) {
  return {std::move(path),
          [collection](Resolver& resolver, const std::string& projectID, const Value& v) {
            return nameIn(resolver, projectID, collection, render::Text(v));
          },
          collection};
}

Cell nameOf(std::string path, std::string collection) {
  return {std::move(path),
          [collection](Resolver& resolver, const std::string& projectID, const Value& v) {
            return resolver.lookupName(projectID, collection, render::Text(v));
          },
          collection};
}

Cell dashed(Cell cell) {
  cell.text = [text = std::move(cell.text)](Resolver& r, const std::string& projectID,
                                            const Value& v) { return render::Dash(text(r, projectID, v)); };
  cell.field = false;
  return cell;
}

Cell prefixed(std::string prefix, Cell cell) {
  cell.text = [prefix = std::move(prefix), text = std::move(cell.text)](
                  Resolver& r, const std::string& projectID, const Value& v) {
    return prefix + text(r, projectID, v);
  };
  cell.field = false;
  return cell;
}

std::vector<std::string> lookedUp(const std::vector<Cell>& columns) {
  std::vector<std::string> plurals;
  for (const Cell& cell : columns) {
    if (!cell.lookup.empty() && std::find(plurals.begin(), plurals.end(), cell.lookup) == plurals.end()) {
      plurals.push_back(cell.lookup);
    }
  }
  return plurals;
}

}  // namespace cells

// ---- the table ------------------------------------------------------------------------

namespace {

using Derived = std::function<void(Record&, const Record&)>;

// specFlag: what the platform works out from a body that carries a non-empty
// value under bodyKey: spec.<key> is true.
Derived specFlag(std::string bodyKey, std::string key) {
  return [bodyKey = std::move(bodyKey), key = std::move(key)](Record& after, const Record& body) {
    const boost::json::value* v = body.if_contains(bodyKey);
    if (!v || v->is_null() || (v->is_object() && v->get_object().empty()) ||
        (v->is_string() && v->get_string().empty())) {
      return;
    }
    boost::json::value& spec = after["spec"];
    if (!spec.is_object()) spec = boost::json::object();
    spec.get_object()[key] = true;
  };
}

// secretKeys: values, when sent, replace the stored ones; spec.keys lists
// their names in order.
void secretKeys(Record& after, const Record& body) {
  const boost::json::value* values = body.if_contains("values");
  if (!values || !values->is_object() || values->get_object().empty()) return;
  std::vector<std::string> names;
  for (const auto& kv : values->get_object()) names.emplace_back(kv.key());
  std::sort(names.begin(), names.end());
  boost::json::value& spec = after["spec"];
  if (!spec.is_object()) spec = boost::json::object();
  spec.get_object()["keys"] = boost::json::array(names.begin(), names.end());
}

// Secret material that a record's body may carry and the platform never shows.
const std::vector<std::string> kValuesAndCredentials = {"values", "credentials"};

const std::string kWorkflow = " records are produced by the build and release workflow";

std::vector<Kind> buildKinds() {
  using namespace cells;
  using Shown = Detail::Shown;
  std::vector<Kind> k;
  k.push_back({
      .singular = "project",
      .plural = "projects",
      .aliases = {"proj", "projs"},
      .scope = Scope::Platform,
      .endpoint = "/projects",
      .headers = {"NAME", "TENANT", "ROLE", "PHASE", "AGE"},
      .columns = {field("name"), field("tenantID"), field("role"), field("status.phase"),
                  age("createdAt")},
      .payload = payloads::projects,
      .specKeys = {"tenant"},
      .afterWrite = [](Resolver& r) { r.forgetProjects(); },
      .manifestKind = "Project",
      .relations = {{"tenant", "tenantID", "tenants"}},
      .exporter = exporters::project,
  });
  k.push_back({
      .singular = "member",
      .plural = "members",
      .aliases = {"membership", "memberships"},
      .scope = Scope::Project,
      .endpoint = "members",
      .headers = {"EMAIL", "ROLE", "ID"},
      .columns = {field("email"), field("role"), field("id")},
      .details = {{"Email", field("email")}, {"Role", field("role")}},
      .bodyKey = "userID",
      .refusal = "use tessarune-cli create member -p PROJECT --user EMAIL --role ROLE to grant "
                 "access",
      .manifestKind = "Member",
  });
  k.push_back({
      .singular = "application",
      .plural = "applications",
      .aliases = {"app", "apps"},
      .scope = Scope::Project,
      .endpoint = "applications",
      .headers = {"NAME", "TYPE", "REPOSITORY", "EXPOSED", "REPLICAS", "PHASE", "AGE"},
      .columns = {field("name"), field("spec.type"), relatedTo("spec.repositoryID", "repositories"),
                  field("spec.exposed"), field("spec.replicas"), field("status.phase"),
                  age("createdAt")},
      .details = {{"Type", field("spec.type")},
                  {"Repository", nameOf("spec.repositoryID", "repositories"), Shown::WhenFound},
                  {"Host", dashed(nameOf("spec.hostID", "hosts")), Shown::WhenSet},
                  {"Pod flavor", dashed(nameOf("spec.podFlavorID", "podflavors")), Shown::WhenSet},
                  {"Path", field("spec.path"), Shown::WhenSet}},
      .payload = payloads::applications,
      .specKeys = {"type", "port", "replicas", "exposed", "strategy", "dockerfile",
                   "branchRegex", "tagRegex", "autoPromote", "repository", "repositoryID",
                   "host", "hostID", "podFlavor", "podFlavorID", "path", "rewritePath",
                   "environment", "runAsUser"},
      .writeOnly = kValuesAndCredentials,
      .manifestKind = "Application",
      .relations = {{"repository", "repositoryID", "repositories"},
                    {"host", "hostID", "hosts"},
                    {"podFlavor", "podFlavorID", "podflavors"}},
      .exporter = exporters::spec,
  });
  k.push_back({
      .singular = "repository",
      .plural = "repositories",
      .aliases = {"repo", "repos"},
      .scope = Scope::Project,
      .endpoint = "repositories",
      .headers = {"NAME", "PROVIDER", "URL", "CREDENTIALS", "PHASE", "AGE"},
      .columns = {field("name"), field("spec.provider"), hiddenPassword("spec.url"),
                  field("spec.hasCredentials"), field("status.phase"), age("createdAt")},
      .details = {{"Provider", field("spec.provider")},
                  {"Webhook path", prefixed("/api/v1/webhooks/", field("id")), Shown::WhenSet}},
      .payload = payloads::repositories,
      .check = checks::repositories,
      .specKeys = {"url", "provider", "webhookMode", "username", "hasCredentials"},
      .writeOnly = kValuesAndCredentials,
      .derived = specFlag("credentials", "hasCredentials"),
      .manifestKind = "Repository",
      .platformKeys = {"hasCredentials"},
      .heldBack = {{"hasCredentials", "credentials: the repository's credentials"}},
      .exporter = exporters::spec,
  });
  k.push_back({
      .singular = "secret",
      .plural = "secrets",
      .scope = Scope::Project,
      .endpoint = "secrets",
      .headers = {"NAME", "TYPE", "CONFIDENTIAL", "KEYS", "PHASE", "AGE"},
      .columns = {field("name"), field("spec.type"), field("spec.confidential"),
                  field("spec.keys"), field("status.phase"), age("createdAt")},
      .payload = payloads::secrets,
      .specKeys = {"type", "confidential", "keys"},
      .writeOnly = kValuesAndCredentials,
      .derived = secretKeys,
      .manifestKind = "Secret",
      .platformKeys = {"keys"},
      .exporter = exporters::spec,
  });
  k.push_back({
      .singular = "host",
      .plural = "hosts",
      .scope = Scope::Project,
      .endpoint = "hosts",
      .headers = {"NAME", "HOSTNAME", "TLS", "PHASE", "AGE"},
      .columns = {field("name"), field("spec.hostname"), field("spec.hasCertificate"),
                  field("status.phase"), age("createdAt")},
      .payload = payloads::hosts,
      .specKeys = {"hostname", "hasCertificate"},
      .writeOnly = kValuesAndCredentials,
      .manifestKind = "Host",
      .platformKeys = {"hasCertificate"},
      .exporter = exporters::spec,
  });
  k.push_back({
      .singular = "build",
      .plural = "builds",
      .scope = Scope::Project,
      .endpoint = "builds",
      .readOnly = true,
      .headers = {"NAME", "APPLICATION", "REF", "COMMIT", "PHASE", "AGE"},
      .columns = {field("name"), relatedTo("spec.applicationID", "applications"),
                  field("spec.ref"), shortened("spec.commit", 7), field("status.phase"),
                  age("createdAt")},
      .details = {{"Application", dashed(nameOf("spec.applicationID", "applications"))},
                  {"Logs", prefixed("tessarune-cli logs ", field("name"))}},
      .refusal = "build" + kWorkflow,
      .manifestKind = "Build",
  });
  k.push_back({
      .singular = "release",
      .plural = "releases",
      .scope = Scope::Project,
      .endpoint = "releases",
      .readOnly = true,
      .headers = {"NAME", "APPLICATION", "IMAGE", "APPROVED", "PHASE", "AGE"},
      .columns = {field("name"), relatedTo("spec.applicationID", "applications"),
                  field("spec.image"), field("spec.approved"), field("status.phase"),
                  age("createdAt")},
      .details = {{"Application", dashed(nameOf("spec.applicationID", "applications"))},
                  {"Rollback of", field("spec.rollbackOf"), Shown::WhenSet}},
      .refusal = "release" + kWorkflow,
      .manifestKind = "Release",
  });
  k.push_back({
      .singular = "tenant",
      .plural = "tenants",
      .scope = Scope::Platform,
      .endpoint = "/tenants",
      .headers = {"NAME", "ROLE", "ID"},
      .columns = {field("name"), field("role"), field("id")},
      .bodyKey = "id",
      .payload = payloads::tenants,
      .specKeys = {"adminUserID", "adminUser", "adminEmail"},
      .manifestKind = "Tenant",
      .relations = {{"adminEmail", "adminUserID", "users", {"adminUserID", "adminUser"}}},
      .exporter = exporters::tenant,
  });
  k.push_back({
      .singular = "user",
      .plural = "users",
      .aliases = {"account", "accounts"},
      .scope = Scope::Platform,
      .endpoint = "/users",
      .headers = {"EMAIL", "PLATFORM ADMIN", "ID"},
      .columns = {field("email"), field("platformAdmin"), field("id")},
      .details = {{"Email", field("email")}, {"Platform admin", field("platformAdmin")}},
      .bodyKey = "id",
      .payload = payloads::users,
      .check = checks::users,
      .specKeys = {"email", "password", "platformAdmin"},
      .writeOnly = {"password"},
      .manifestKind = "User",
      .heldBack = {{"", "spec.password: the account's password"}},
      .exporter = exporters::user,
  });
  k.push_back({
      .singular = "certificate",
      .plural = "certificates",
      .aliases = {"cert", "certs"},
      .scope = Scope::Platform,
      .endpoint = "/certificates",
      .headers = {"NAME", "DOMAIN", "TLS", "PHASE", "AGE"},
      .columns = {field("name"), field("spec.domain"), field("spec.hasCertificate"),
                  field("status.phase"), age("createdAt")},
      .bodyKey = "id",
      .payload = payloads::certificates,
      .nameFromSpec = "domain",
      .writeOnly = {"certificate", "privateKey"},
      .storedAt = {{"domain", "spec.domain"}},
      .derived = specFlag("certificate", "hasCertificate"),
      .manifestKind = "Certificate",
      .platformKeys = {"hasCertificate"},
      .heldBack = {{"hasCertificate",
                    "credentials: certificate and privateKey, the PEM chain and its key"}},
      .exporter = exporters::spec,
  });
  k.push_back({
      .singular = "dnszone",
      .plural = "dnszones",
      .aliases = {"zone", "zones"},
      .scope = Scope::Platform,
      .endpoint = "/dnszones",
      .headers = {"ZONE", "PHASE", "AGE"},
      .columns = {field("name"), field("status.phase"), age("createdAt")},
      .bodyKey = "id",
      .payload = payloads::dnszones,
      .specKeys = {"zone"},
      .manifestKind = "DNSZone",
      .exporter = exporters::spec,
  });
  k.push_back({
      .singular = "podflavor",
      .plural = "podflavors",
      .aliases = {"flavor", "flavors"},
      .scope = Scope::Platform,
      .endpoint = "/podflavors",
      .headers = {"NAME", "CPU", "MEMORY", "STORAGE", "DESCRIPTION"},
      .columns = {field("name"), field("spec.cpu"), field("spec.memory"),
                  field("spec.ephemeralStorage"), field("spec.description")},
      .bodyKey = "id",
      .payload = payloads::podflavors,
      .manifestKind = "PodFlavor",
      .exporter = exporters::spec,
  });
  k.push_back({
      .singular = "token",
      .plural = "tokens",
      .aliases = {"accesstoken", "accesstokens"},
      .scope = Scope::Platform,
      .endpoint = "/tokens",
      .headers = {"NAME", "PREFIX", "CREATED", "LAST USED", "EXPIRES", "ID"},
      .columns = {field("name"), field("prefix"), stamp("createdAt"), stamp("lastUsedAt"),
                  expiry("expiresAt"), field("id")},
      .details = {{"Prefix", field("prefix")},
                  {"Last used", stamp("lastUsedAt")},
                  {"Expires", expiry("expiresAt")}},
      .bodyKey = "id",
      .refusal = "use tessarune-cli token create --name NAME so the secret is shown once",
      .manifestKind = "Token",
  });
  return k;
}

}  // namespace

const std::vector<Kind>& kinds() {
  static const std::vector<Kind> table = buildKinds();
  return table;
}

std::string kindList() {
  std::vector<std::string> plurals;
  for (const Kind& k : kinds()) plurals.push_back(k.plural);
  return Join(plurals, ", ");
}

std::string kindWords() {
  size_t width = 0;
  for (const Kind& k : kinds()) width = std::max(width, k.plural.size());
  std::string out;
  for (const Kind& k : kinds()) {
    std::vector<std::string> words{k.singular};
    words.insert(words.end(), k.aliases.begin(), k.aliases.end());
    out += k.plural + std::string(width + 2 - k.plural.size(), ' ') + Join(words, ", ") + "\n";
  }
  return out;
}

const Kind& kindFor(std::string_view word) {
  std::string want = FoldCase(TrimSpace(word));
  for (const Kind& k : kinds()) {
    if (want == k.plural || want == k.singular) return k;
    for (const std::string& alias : k.aliases) {
      if (want == alias) return k;
    }
  }
  std::vector<std::vector<std::string>> words;
  for (const Kind& k : kinds()) {
    words.push_back({k.plural, k.singular});
    words.back().insert(words.back().end(), k.aliases.begin(), k.aliases.end());
  }
  throw Mistyped("unknown resource " + render::Quote(word) + "; try one of: " + kindList(),
                 Closest(TrimSpace(word), words));
}

const Kind& mustKind(std::string_view word) {
  for (const Kind& k : kinds()) {
    if (k.plural == word || k.singular == word) return k;
  }
  std::cerr << "unknown built-in resource " << word << std::endl;
  std::abort();
}

bool isID(std::string_view s) {
  if (s.size() != 32) return false;
  for (char ch : s) {
    if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return false;
  }
  return true;
}

// ---- detail rows of describe ------------------------------------------------------------

Rows detailRows(Resolver& resolver, const Kind& kind, const std::string& projectID,
                const Record& rec) {
  Rows rows;
  for (const Detail& d : kind.details) {
    const boost::json::value& v = render::At(rec, d.cell.path);
    if (d.shown == Detail::Shown::WhenSet && render::Text(v).empty()) continue;
    std::string text = d.cell.text(resolver, projectID, v);
    if (d.shown == Detail::Shown::WhenFound && text.empty()) continue;
    rows.emplace_back(d.label, std::move(text));
  }
  return rows;
}

std::vector<std::string> detailLookups(const Kind& kind, const Record& rec) {
  std::vector<std::string> plurals;
  for (const Detail& d : kind.details) {
    const std::string& plural = d.cell.lookup;
    if (plural.empty() || render::Field(rec, d.cell.path).empty()) continue;
    if (std::find(plurals.begin(), plurals.end(), plural) == plurals.end()) plurals.push_back(plural);
  }
  return plurals;
}

Rows sortedPairs(const boost::json::object& o) {
  Rows rows;
  for (const std::string& key : render::SortedKeys(o)) {
    rows.emplace_back(key, render::HidePassword(render::Text(o.at(key))));
  }
  return rows;
}

}  // namespace tr::resource
