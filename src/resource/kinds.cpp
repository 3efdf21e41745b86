/*
 * Describes the kinds of record the program handles as one table of data, and answers questions
 * from it. A word typed by the user goes through kindFor to a row; the row then gives the request
 * path, the table columns, the manifest fields and their defaults, the phases and the relations to
 * other kinds. Columns and details are Cells, which read one path of a record and turn its value
 * into text, asking the Resolver where a name stands behind an identifier. The table is built on
 * the first call of kinds() and is constant from then on, so references to its rows stay valid.
 */
#include "resource/kinds.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <span>
#include <type_traits>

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
  // Project endpoints are bare words joined below the project, while platform endpoints carry
  // their own leading slash: "members" in project p1 gives /projects/p1/members, and "/tenants" is
  // returned as it is.
  if (projectScoped()) return "/projects/" + client::Segment(projectID) + "/" + endpoint;
  return endpoint;
}

// The keys of readFirst win over nameKey, in their listed order, and an empty text counts as
// absent. For a tenant, adminUserID is read before adminUser, and adminEmail comes last. idKey
// itself is read only where a row lists it in readFirst.
std::string Relation::written(const boost::json::object& spec) const {
  for (const char* key : readFirst) {
    if (std::string text = stringValue(spec, key); !text.empty()) return text;
  }
  return stringValue(spec, nameKey);
}

// A kind with a bodyKey is addressed at its list path, and the caller gets the name of the body
// key that carries the identifier. Without one the identifier becomes the last path segment and
// the key is empty.
Kind::Address Kind::address(const std::string& projectID, const std::string& id) const {
  if (!bodyKey.empty()) return {listPath(projectID), bodyKey};
  return {listPath(projectID) + "/" + client::Segment(id), ""};
}

// The text is copied out because the view from labelOf may point into spare, which ends with this
// call.
std::string Kind::label(const Record& r) const {
  std::string spare;
  return std::string(labelOf(r, spare));
}

// The first of kLabelKeys with a non-empty text wins, and a record with none of them gives an
// empty view. The view can refer to r or to spare, so both must outlive it.
std::string_view Kind::labelOf(const Record& r, std::string& spare) {
  for (const char* key : kLabelKeys) {
    const std::string_view text = render::TextOf(render::At(r, key), spare);
    if (!text.empty()) return text;
  }
  return {};
}

// An empty result has two sources: a kind with openSpec, or one without a field under "spec.".
// Callers therefore cannot read it as a list that forbids each key. For a secret the result is
// type, confidential and then the platform's keys, since the field "data" lies outside the spec.
std::vector<std::string> Kind::specKeys() const {
  std::vector<std::string> keys;
  if (openSpec) return keys;
  for (const Field& f : fields) {
    // 5 is the length of "spec.", so "spec.url" becomes "url".
    if (StartsWith(f.path, "spec.")) keys.push_back(f.path.substr(5));
  }
  // Platform keys join a list that already has entries; alone they would turn "nothing known" into
  // a short list of known keys.
  if (!keys.empty()) keys.insert(keys.end(), platformKeys.begin(), platformKeys.end());
  return keys;
}

// Null means that the row does not list the name, which leadsTo and ended treat differently.
const Phase* Kind::phase(std::string_view name) const {
  for (const Phase& p : phases) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

// Searches breadth first from a phase through the next lists. A phase reaches itself, and an
// unlisted starting phase answers true because nothing can be ruled out about it. For an
// application, Running to Pending is false: Running adds Failed, Failed leads back to Running, and
// the search runs dry.
bool Kind::leadsTo(std::string_view from, std::string_view to) const {
  if (!phase(from)) return true;
  std::vector<std::string_view> reached{from};
  // The list grows inside the loop, so it is walked by index; push_back may move the elements and
  // would invalidate iterators.
  for (std::size_t i = 0; i < reached.size(); ++i) {
    if (reached[i] == to) return true;
    if (const Phase* p = phase(reached[i])) {
      for (const std::string& next : p->next) {
        // Adding a phase once is what ends the search on cycles such as Running and Failed of an
        // application.
        if (std::find(reached.begin(), reached.end(), next) == reached.end()) {
          reached.push_back(next);
        }
      }
    }
  }
  return false;
}

// True for a listed phase with an empty next list, which includes a lone phase such as a project's
// Active. An unlisted phase is not taken as ended.
bool Kind::ended(std::string_view name) const {
  const Phase* p = phase(name);
  return p && p->next.empty();
}

// Gives the collection that a manifest path refers to, or an empty string. The rest after the
// prefix must equal a relation's key whole: "spec.hostID" of an application gives hosts, and
// "metadata.tenant" of a project gives tenants.
std::string Kind::related(std::string_view path) const {
  for (std::string_view top : {"spec.", "metadata."}) {
    if (!StartsWith(path, top)) continue;
    const std::string_view key = path.substr(top.size());
    for (const Relation& r : relations) {
      bool names = key == r.nameKey || key == r.idKey;
      for (const char* other : r.readFirst) names = names || key == other;
      if (names) return r.collection;
    }
  }
  return "";
}

// The rank is an index into kMatchKeys, so a lower number means an earlier key; -1 means no match.
// Passing a rank plus one as from looks for a further match in the same record. from must not be
// negative, as it is used as an index unchecked.
int Kind::matchRank(const Record& r, std::string_view want, int from) const {
  // Without this an empty word could match a record that merely lacks the field.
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
  // An unset relation ends here, without a lookup.
  if (id.empty()) return id;
  std::string name = r.lookupName(projectID, collection, id);
  return name.empty() ? id : name;
}

}  // namespace

// The value is read from the cell's own path and handed to its text function, so the builders
// below never see the whole record.
std::string Cell::operator()(Resolver& r, const std::string& projectID, const Record& rec) const {
  return text(r, projectID, render::At(rec, path));
}

namespace cells {

using Value = boost::json::value;

// The last member marks a cell whose text is the plain value at its path; the wrappers dashed and
// prefixed clear it again. The empty third member says that no collection is looked up.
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

// An empty expiry is shown as the word "never" instead of a blank, so a token without an end date
// reads plainly in the table.
Cell expiry(std::string key) {
  return {std::move(key), [](Resolver&, const std::string&, const Value& v) -> std::string {
            if (render::Text(v).empty()) return "never";
            return render::Timestamp(v);
          }};
}

// Passes the text through HidePassword before it is shown, because a repository URL can carry a
// password in its user part.
Cell hiddenPassword(std::string path) {
  return {std::move(path), [](Resolver&, const std::string&, const Value& v) {
            return render::HidePassword(render::Text(v));
          }};
}

// Cuts by bytes, not characters, which suits plain ASCII values: with n = 7 a 40-digit commit
// shows its first 7 digits. Shorter text is left alone.
Cell shortened(std::string path, std::size_t n) {
  return {std::move(path), [n](Resolver&, const std::string&, const Value& v) {
            std::string text = render::Text(v);
            if (text.size() > n) text.resize(n);
            return text;
          }};
}

// Falls back to the identifier when no name is found, so the column still tells records apart. The
// collection is given twice, to the closure for the lookup itself and to the cell so that lookedUp
// can report it.
Cell relatedTo(std::string path, std::string collection) {
  return {std::move(path),
          [collection](Resolver& resolver, const std::string& projectID, const Value& v) {
            return nameIn(resolver, projectID, collection, render::Text(v));
          },
          collection};
}

// Unlike relatedTo, an identifier without a name gives empty text. Detail rows shown WhenFound
// depend on that to drop out, and dashed turns it into a dash.
Cell nameOf(std::string path, std::string collection) {
  return {std::move(path),
          [collection](Resolver& resolver, const std::string& projectID, const Value& v) {
            return resolver.lookupName(projectID, collection, render::Text(v));
          },
          collection};
}

// Wraps the cell's text function, so the dash is decided after any lookup. Path and lookup are
// kept, which lets lookedUp and detailLookups treat the wrapped cell like the original.
Cell dashed(Cell cell) {
  // The old function is moved into the closure before the assignment replaces it.
  cell.text = [text = std::move(cell.text)](Resolver& r, const std::string& projectID,
                                            const Value& v) { return render::Dash(text(r, projectID, v)); };
  // The text may now be a dash, so the cell no longer stands for the plain value at its path.
  cell.field = false;
  return cell;
}

// The prefix is added even to an empty value. A row that must vanish without a value needs
// WhenSet, as the repository's webhook path has.
Cell prefixed(std::string prefix, Cell cell) {
  cell.text = [prefix = std::move(prefix), text = std::move(cell.text)](
                  Resolver& r, const std::string& projectID, const Value& v) {
    return prefix + text(r, projectID, v);
  };
  cell.field = false;
  return cell;
}

// Collects the collections that a table's columns refer to, each once and in the order of first
// use, so a caller can learn them before the cells run.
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
  // The strings are moved into the closure because the returned function lives on in the table,
  // long after the parameters are gone.
  return [bodyKey = std::move(bodyKey), key = std::move(key)](Record& after, const Record& body) {
    const boost::json::value* v = body.if_contains(bodyKey);
    // Null, {} and "" count as not sent. The function then leaves after untouched and never writes
    // false, so a flag already stored as true survives an update without the material.
    if (!v || v->is_null() || (v->is_object() && v->get_object().empty()) ||
        (v->is_string() && v->get_string().empty())) {
      return;
    }
    boost::json::value& spec = after["spec"];
    // Indexing a missing key inserts null, which must become an object before a key can be set in
    // it.
    if (!spec.is_object()) spec = boost::json::object();
    spec.get_object()[key] = true;
  };
}

// secretKeys: values, when sent, replace the stored ones; spec.keys lists
// their names in order.
void secretKeys(Record& after, const Record& body) {
  const boost::json::value* values = body.if_contains("values");
  // An empty or missing map sends nothing, so the stored list of names stays as it was.
  if (!values || !values->is_object() || values->get_object().empty()) return;
  std::vector<std::string> names;
  for (const auto& kv : values->get_object()) names.emplace_back(kv.key());
  // Sorted so that the list does not depend on the order of the body: values B and A give ["A",
  // "B"]. Lists are compared element by element in compare, where another order would show as a
  // change.
  std::sort(names.begin(), names.end());
  boost::json::value& spec = after["spec"];
  if (!spec.is_object()) spec = boost::json::object();
  spec.get_object()["keys"] = boost::json::array(names.begin(), names.end());
}

// oneOf: the values as a choice in a line of text: "a or b", "a, b, or c".
std::string oneOf(std::span<const std::string_view> values) {
  std::string text;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // With three values, i = 1 gets ", " and i = 2, the last, gets ", or ". With two, i = 1 gets "
    // or " without a comma.
    if (i > 0) text += values.size() == 2 ? " or " : i + 1 == values.size() ? ", or " : ", ";
    text += values[i];
  }
  return text;
}

using Need = Field::Need;

// key starts a field of a row: its path, type and meaning; the rest is
// said by what follows it (.required(), .byDefault(8080), ...).
struct key {
  key(std::string path, std::string type, std::string meaning)
      : field{std::move(path), std::move(type), std::move(meaning)} {}
  // The setters work on temporaries and return a reference to the same one. A chain must therefore
  // end in a Field within one expression; a reference kept from it would dangle.
  key&& required(Need need = Need::Yes) && {
    field.required = need;
    return std::move(*this);
  }
  template <class Value>
  key&& byDefault(Value v) && {
    // Text is stored as a JSON string and anything else under its own type, so a port default
    // reaches a spec as a number and false as a boolean.
    if constexpr (std::is_convertible_v<Value, std::string_view>) {
      const std::string_view text(v);
      field.byDefault = boost::json::string(text.data(), text.size());
    } else {
      field.byDefault = v;
    }
    return std::move(*this);
  }
  // Records words for a default that depends on something else, such as the context.
  // field.byDefault stays null, so fillDefaults passes the field over.
  key&& byDefaultNote(std::string note) && {
    field.byDefaultNote = std::move(note);
    return std::move(*this);
  }
  key&& writeOnly() && {
    field.writeOnly = true;
    return std::move(*this);
  }
  // The implicit conversion lets a row list key(...) directly where a Field is expected, and moves
  // the contents out of the temporary.
  operator Field() && { return std::move(field); }
  Field field;
};

// The phases of the records whose lives end: each phase in order, and the
// final ones, which lead nowhere.
std::vector<Phase> ending(std::vector<Phase> running, const std::vector<std::string>& final) {
  // The final phases are added to the next lists before they join the vector themselves, so their
  // own lists stay empty and ended() holds for them. For a build, Pending leads to Running and the
  // four final phases, and Running to those four.
  for (Phase& p : running) p.next.insert(p.next.end(), final.begin(), final.end());
  for (const std::string& f : final) running.push_back({f});
  return running;
}

// Secret material that a record's body may carry and the platform never shows.
const std::vector<std::string> kValuesAndCredentials = {"values", "credentials"};

// Starts with a space because a row puts its singular in front: "build records are produced by
// ...".
const std::string kWorkflow = " records are produced by the build and release workflow";

// The order of the rows shows outside: kindList and kindWords print it, and exportKinds keeps it
// among kinds of equal depth. Designated initializers must follow the order in which Kind declares
// its members, and a member left out keeps its default.
std::vector<Kind> buildKinds() {
  using namespace cells;
  using Shown = Detail::Shown;
  std::vector<Kind> k;
  // The tenant column prints the stored identifier without a lookup. A project's tenant is named
  // in the metadata, which is why Kind::related accepts paths under "metadata." too. After a write
  // the resolver is told to forget its projects, so later lookups do not rest on the list from
  // before.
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
      .fields = {key("metadata.tenant", "string",
                     "the tenant that owns the project, by name or identifier; read when it is "
                     "created")
                     .byDefaultNote("--tenant or the context"),
                 key("spec.tenant", "string", "the tenant, where metadata.tenant leaves it out")},
      .afterWrite = [](Resolver& r) { r.forgetProjects(); },
      .manifestKind = "Project",
      .relations = {{"tenant", "tenantID", "tenants"}},
      .exporter = exporters::project,
      .phases = {{"Active"}},
  });
  // Has no payload, so manifestFields returns nothing for it, and the refusal names the command to
  // use instead. Its bodyKey is userID, not id: address gives the project's member list together
  // with that key.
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
  // The list and the details treat a related record differently. In the list an unresolved
  // repository shows its identifier; in the details its row disappears, while an unresolved host
  // or pod flavor that is set shows a dash. The three relations also place applications after
  // repositories, hosts and pod flavors in an export.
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
      .fields = {
          key("spec.repository", "string",
              "the repository the application is built from, by name or identifier")
              .required(),
          key("spec.repositoryID", "string",
              "the repository's identifier, in place of spec.repository"),
          key("spec.type", "string", "workload type: " + oneOf(choices::kApplicationTypes))
              .byDefault(defaults::kApplicationType),
          key("spec.port", "integer", "container port the service listens on")
              .byDefault(defaults::kPort),
          key("spec.replicas", "integer", "how many pods to run").byDefault(defaults::kReplicas),
          key("spec.exposed", "boolean", "publish the application through the gateway"),
          key("spec.host", "string", "the host record that publishes it, by name or identifier"),
          key("spec.hostID", "string", "the host's identifier, in place of spec.host"),
          key("spec.path", "string", "HTTP prefix the gateway routes to the application")
              .byDefaultNote("/ when exposed"),
          key("spec.rewritePath", "string", "prefix the gateway strips before forwarding"),
          key("spec.strategy", "string", "deployment strategy: " + oneOf(choices::kStrategies))
              .byDefault(defaults::kStrategy),
          key("spec.dockerfile", "string", "Dockerfile path inside the repository")
              .byDefault(defaults::kDockerfile),
          key("spec.branchRegex", "string", "branches that trigger a build")
              .byDefault(defaults::kBranchRegex),
          key("spec.tagRegex", "string", "tags that trigger a build")
              .byDefault(defaults::kTagRegex),
          key("spec.autoPromote", "boolean", "release successful builds without approval"),
          key("spec.podFlavor", "string",
              "the pod flavor every pod runs with, by name or identifier"),
          key("spec.podFlavorID", "string",
              "the pod flavor's identifier, in place of spec.podFlavor"),
          key("spec.environment", "list", "environment variables, each a name and a value"),
          key("spec.runAsUser", "integer", "user id the containers run as (0 keeps the image's)"),
      },
      .writeOnly = kValuesAndCredentials,
      .manifestKind = "Application",
      .relations = {{"repository", "repositoryID", "repositories"},
                    {"host", "hostID", "hosts"},
                    {"podFlavor", "podFlavorID", "podflavors"}},
      .exporter = exporters::spec,
      .phases = {{"Pending", {"Running", "Failed"}},
                 {"Running", {"Failed"}},
                 {"Failed", {"Running"}}},
  });
  // hasCredentials links several members: derived sets it when the body carries credentials,
  // platformKeys keeps it out of an exported spec, and heldBack uses it to decide whether the
  // export mentions credentials to add by hand. Renaming the key means changing it in each of
  // them.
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
      .fields = {key("spec.url", "string", "HTTPS URL of the repository, without credentials")
                     .required(),
                 key("spec.provider", "string", "Git provider: " + oneOf(choices::kProviders))
                     .byDefault(defaults::kProvider),
                 key("spec.webhookMode", "string",
                     "webhook authentication: " + oneOf(choices::kWebhookModes))
                     .byDefault(defaults::kWebhookMode),
                 key("spec.username", "string", "Git user the platform clones as")
                     .byDefaultNote("per provider"),
                 key("credentials.password", "string",
                     "access token used to clone and call the Git API")
                     .writeOnly(),
                 key("credentials.webhookSecret", "string", "secret that signs incoming webhooks")
                     .writeOnly()},
      .writeOnly = kValuesAndCredentials,
      .derived = specFlag("credentials", "hasCredentials"),
      .manifestKind = "Repository",
      .platformKeys = {"hasCredentials"},
      .heldBack = {{"hasCredentials", "credentials: the repository's credentials"}},
      .exporter = exporters::spec,
      .phases = {{"Connected"}},
  });
  // The manifest calls the values "data", while the body key that secretKeys reads and writeOnly
  // lists is "values". The export takes the names of the values to add by hand from spec.keys, so
  // this row needs no heldBack entry.
  k.push_back({
      .singular = "secret",
      .plural = "secrets",
      .scope = Scope::Project,
      .endpoint = "secrets",
      .headers = {"NAME", "TYPE", "CONFIDENTIAL", "KEYS", "PHASE", "AGE"},
      .columns = {field("name"), field("spec.type"), field("spec.confidential"),
                  field("spec.keys"), field("status.phase"), age("createdAt")},
      .payload = payloads::secrets,
      .fields = {key("spec.type", "string",
                     "line (values become environment variables) or file (mounted as files)")
                     .byDefault(choices::kSecretTypes[0]),
                 key("spec.confidential", "boolean",
                     "allow environment references to a file secret (a line secret always is)"),
                 key("data", "map of strings",
                     "the values, KEY: VALUE; those sent replace all that are stored")
                     .required(Need::OnCreate)
                     .writeOnly()},
      .writeOnly = kValuesAndCredentials,
      .derived = secretKeys,
      .manifestKind = "Secret",
      .platformKeys = {"keys"},
      .exporter = exporters::spec,
      .phases = {{"Ready"}},
  });
  // Pending and Ready lead to each other, so ended() is false for both and a wait for either can
  // still succeed from the other.
  k.push_back({
      .singular = "host",
      .plural = "hosts",
      .scope = Scope::Project,
      .endpoint = "hosts",
      .headers = {"NAME", "HOSTNAME", "TLS", "PHASE", "AGE"},
      .columns = {field("name"), field("spec.hostname"), field("spec.hasCertificate"),
                  field("status.phase"), age("createdAt")},
      .payload = payloads::hosts,
      .fields = {key("spec.hostname", "string", "DNS name the host publishes")
                     .byDefaultNote("metadata.name")},
      .writeOnly = kValuesAndCredentials,
      .manifestKind = "Host",
      .platformKeys = {"hasCertificate"},
      .exporter = exporters::spec,
      .phases = {{"Pending", {"Ready"}}, {"Ready", {"Pending"}}},
  });
  // Without a payload or exporter, builds can be listed and described but have no manifest fields
  // and no place in an export. The Logs row composes a command from the record's name.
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
      .phases = ending({{"Pending", {"Running"}}, {"Running"}},
                       {"Succeeded", "Failed", "Cancelled", "Error"}),
  });
  // Superseded is reached through Deployed, so leadsTo("AwaitingApproval", "Superseded") is true,
  // while leadsTo("Deployed", "Failed") is false.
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
      .phases = {{"AwaitingApproval", {"Deployed", "Failed"}},
                 {"Deployed", {"Superseded"}},
                 {"Superseded"},
                 {"Failed"}},
  });
  // The administrator can be written under three keys. readFirst puts adminUserID and adminUser
  // before adminEmail, so the identifier decides when several are given. The relation also ranks
  // tenants after users in an export.
  k.push_back({
      .singular = "tenant",
      .plural = "tenants",
      .scope = Scope::Platform,
      .endpoint = "/tenants",
      .headers = {"NAME", "ROLE", "ID"},
      .columns = {field("name"), field("role"), field("id")},
      .bodyKey = "id",
      .payload = payloads::tenants,
      .fields = {key("spec.adminEmail", "string", "e-mail address of the tenant's administrator"),
                 key("spec.adminUser", "string",
                     "the administrator's account, by e-mail or identifier, in place of "
                     "spec.adminEmail"),
                 key("spec.adminUserID", "string",
                     "the administrator's account identifier, in place of spec.adminEmail")},
      .manifestKind = "Tenant",
      .relations = {{"adminEmail", "adminUserID", "users", {"adminUserID", "adminUser"}}},
      .exporter = exporters::tenant,
      .phases = {{"Active"}},
  });
  // No phases are listed, so leadsTo answers true for whatever is asked and ended answers false.
  // The password is write-only: recordAfter leaves it out of an update's changes when the stored
  // record does not show it.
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
      .fields = {key("spec.email", "string", "the account's e-mail address")
                     .byDefaultNote("metadata.name"),
                 key("spec.password", "string",
                     "the account's password, needed on every write: the platform stores a "
                     "fresh hash each time")
                     .required()
                     .writeOnly(),
                 key("spec.platformAdmin", "boolean", "the account administers the whole platform")
                     .byDefault(false)},
      .writeOnly = {"password"},
      .manifestKind = "User",
      .heldBack = {{"", "spec.password: the account's password"}},
      .exporter = exporters::user,
  });
  // The body carries the domain at its top level and the record keeps it under the spec; storedAt
  // maps one to the other, or compare would report a new "domain" key beside an unchanged
  // spec.domain. nameFromSpec makes metadata.name optional, and openSpec makes specKeys return an
  // empty list.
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
      .fields = {key("spec.domain", "string", "domain or wildcard the certificate covers")
                     .byDefaultNote("metadata.name"),
                 key("credentials.certificate", "string",
                     "PEM certificate chain to install, with credentials.privateKey")
                     .writeOnly(),
                 key("credentials.privateKey", "string", "PEM private key of the chain")
                     .writeOnly()},
      .openSpec = true,
      .writeOnly = {"certificate", "privateKey"},
      .storedAt = {{"domain", "spec.domain"}},
      .derived = specFlag("certificate", "hasCertificate"),
      .manifestKind = "Certificate",
      .platformKeys = {"hasCertificate"},
      .heldBack = {{"hasCertificate",
                    "credentials: certificate and privateKey, the PEM chain and its key"}},
      .exporter = exporters::spec,
      .phases = {{"Pending", {"Ready", "Failed"}}, {"Ready"}, {"Failed"}},
  });
  // The columns read the name and not a spec key, since a zone's record keeps no spec; its
  // exported document then has none either.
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
      .fields = {key("spec.zone", "string", "the DNS name of the zone")
                     .byDefaultNote("metadata.name")},
      .manifestKind = "DNSZone",
      .exporter = exporters::spec,
      .phases = {{"Ready"}},
  });
  // openSpec leaves the spec unrestricted, so the fields here document the usual keys without
  // limiting them. No field has a default, so fillDefaults adds nothing.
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
      .fields = {key("spec.cpu", "string", "CPU limit such as 250m or 2"),
                 key("spec.memory", "string", "memory limit such as 256Mi or 1Gi"),
                 key("spec.ephemeralStorage", "string", "ephemeral storage limit such as 1Gi"),
                 key("spec.description", "string", "one line describing the shape")},
      .openSpec = true,
      .manifestKind = "PodFlavor",
      .exporter = exporters::spec,
  });
  // Tokens have neither payload nor exporter; creation goes through the command that the refusal
  // names. An empty expiresAt shows as "never", both in the list and in the details.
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

// Built on the first call, once even with several threads, and kept until the program ends. Other
// code holds pointers to rows, and checkExported compares them by address, so the table must not
// be copied or rebuilt. A call during static initialization could come before this file's string
// constants exist.
const std::vector<Kind>& kinds() {
  static const std::vector<Kind> table = buildKinds();
  return table;
}

std::string kindList() {
  std::vector<std::string> plurals;
  for (const Kind& k : kinds()) plurals.push_back(k.plural);
  return Join(plurals, ", ");
}

// Lines up the words behind the plurals, which takes one pass for the widest plural and another to
// write. The widest have 12 letters, so the words start after 14 columns, and "hosts" is followed
// by 9 spaces.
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

// Meant for words a user types: spaces around the word and its case are ignored, and aliases
// count, so " Apps " finds applications. An unknown word throws an error that lists the kinds and
// carries the closest known words. The first matching row wins, so words must stay unique across
// the table.
const Kind& kindFor(std::string_view word) {
  std::string want = FoldCase(TrimSpace(word));
  for (const Kind& k : kinds()) {
    if (want == k.plural || want == k.singular) return k;
    for (const std::string& alias : k.aliases) {
      if (want == alias) return k;
    }
  }
  // One inner list per kind, with the plural in front of the singular and the aliases, for Closest
  // to choose from.
  std::vector<std::vector<std::string>> words;
  for (const Kind& k : kinds()) {
    words.push_back({k.plural, k.singular});
    words.back().insert(words.back().end(), k.aliases.begin(), k.aliases.end());
  }
  throw Mistyped("unknown resource " + render::Quote(word) + "; try one of: " + kindList(),
                 Closest(TrimSpace(word), words));
}

// Meant for names written in the program, such as the collection of a Relation. It takes plural or
// singular exactly, without aliases or case folding, and a miss ends the process, as no user input
// can put it right. Typed words belong in kindFor.
const Kind& mustKind(std::string_view word) {
  for (const Kind& k : kinds()) {
    if (k.plural == word || k.singular == word) return k;
  }
  std::cerr << "unknown built-in resource " << word << std::endl;
  std::abort();
}

// Puts the fields common to manifests before the kind's own: format, kind, name and, for project
// kinds, the project. A kind without a payload gets an empty list.
std::vector<Field> manifestFields(const Kind& kind) {
  if (!kind.payload) return {};
  const std::string named = "the record's name, which later writes find it by";
  std::vector<Field> all = {
      key("apiVersion", "string", "the manifest format").byDefault(kManifestVersion),
      key("kind", "string", "the kind of record: " + kind.manifestKind + ", or a word naming it")
          .required(),
      kind.nameFromSpec.empty() ? key("metadata.name", "string", named).required()
                                : key("metadata.name", "string",
                                      named + "; spec." + kind.nameFromSpec + " when left out"),
  };
  if (kind.projectScoped()) {
    all.push_back(
        key("metadata.project", "string", "the project of the record, by name or identifier")
            .byDefaultNote("-p or the context"));
  }
  all.insert(all.end(), kind.fields.begin(), kind.fields.end());
  return all;
}

// Works on a spec without its "spec." prefix and offers setDefault the fields with a fixed
// default. Defaults that are merely described by a note, or that lie outside the spec, are not
// filled here.
void fillDefaults(const Kind& kind, boost::json::object& spec) {
  for (const Field& f : kind.fields) {
    if (!f.byDefault.is_null() && StartsWith(f.path, "spec.")) {
      setDefault(spec, std::string_view(f.path).substr(5), f.byDefault);
    }
  }
}

// An identifier is exactly 32 digits or lowercase letters a to f. Uppercase letters and dashed
// forms are refused, so such a word has to be treated as a name.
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
  // Rows keep the order of the kind's details.
  Rows rows;
  for (const Detail& d : kind.details) {
    const boost::json::value& v = render::At(rec, d.cell.path);
    // Tests the stored value, not the finished text: a dashed or prefixed cell has text even when
    // nothing is set. Skipping here also avoids the lookup.
    if (d.shown == Detail::Shown::WhenSet && render::Text(v).empty()) continue;
    std::string text = d.cell.text(resolver, projectID, v);
    // Tests the finished text, since whether a name is found shows only after the lookup.
    if (d.shown == Detail::Shown::WhenFound && text.empty()) continue;
    rows.emplace_back(d.label, std::move(text));
  }
  return rows;
}

// Names the collections this record's details need. A relation that is unset is passed over, so an
// application with just a repository asks for repositories and not for hosts or podflavors.
std::vector<std::string> detailLookups(const Kind& kind, const Record& rec) {
  std::vector<std::string> plurals;
  for (const Detail& d : kind.details) {
    const std::string& plural = d.cell.lookup;
    if (plural.empty() || render::Field(rec, d.cell.path).empty()) continue;
    if (std::find(plurals.begin(), plurals.end(), plural) == plurals.end()) plurals.push_back(plural);
  }
  return plurals;
}

// Sorting the keys gives the same output whatever order the object was stored in, and each value
// passes through HidePassword before it is shown.
Rows sortedPairs(const boost::json::object& o) {
  Rows rows;
  for (const std::string& key : render::SortedKeys(o)) {
    rows.emplace_back(key, render::HidePassword(render::Text(o.at(key))));
  }
  return rows;
}

}  // namespace tr::resource
