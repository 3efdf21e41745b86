/*
 * Finds platform records by name or identifier in the collections it reads through the client, and
 * turns identifiers back into names for display. Fetched collections sit in lists_ and the
 * identifier-to-name maps built from them in cache_, both keyed by kind and project. Other
 * collections are reused only while keep_ is set, but the project list is held either way. After a
 * write, remember and the forget methods bring this state up to date, and last_ must be reset
 * whenever the map it points into is erased. For project kinds, resolveProject comes first, since
 * its result is part of the key and the path.
 */
#include "resource/resolver.h"

#include <vector>

#include "base/error.h"
#include "base/strings.h"
#include "base/suggest.h"
#include "render/render.h"
#include "resource/kinds.h"

namespace tr::resource {

namespace {

// closestName: the name (or email, or prefix) of a record of list that want
// most likely meant, quoted, or empty; the list is the one just fetched to
// look want up, so a suggestion costs no request. Quoted, a name the
// platform chose cannot pass for the program's own words ("wec\nHint: run
// ...").
std::string closestName(const Records& list, std::string_view want) {
  if (TrimSpace(want).empty()) return "";
  std::vector<std::vector<std::string>> words;
  for (const auto& v : list) {
    if (!v.is_object()) continue;
    // The spellings of one record form one group, so a mistyped email can lead to a suggestion
    // just as a mistyped name can.
    std::vector<std::string> own;
    for (const char* key : {"name", "email", "prefix"}) {
      if (std::string word = render::Field(v.get_object(), key); !word.empty()) own.push_back(word);
    }
    if (!own.empty()) words.push_back(std::move(own));
  }
  const std::string closest = Closest(TrimSpace(want), words);
  return closest.empty() ? closest : render::Quote(closest);
}

// The project is dropped for platform-wide kinds, so they share one entry whatever project the
// caller passes. A project kind with plural "hosts" in project p1 would get "hosts/p1", a
// platform-wide one "hosts/".
std::string collectionKey(const Kind& kind, const std::string& projectID) {
  return kind.plural + "/" + (kind.projectScoped() ? projectID : std::string());
}

}  // namespace

// A blank identifier is refused because callers put the result into write paths and references to
// other records.
std::string recordID(const Kind& kind, const Record& record, std::string_view name) {
  std::string id = render::Field(record, "id");
  if (TrimSpace(id).empty()) {
    throw Error("the stored " + kind.singular + " " + render::Quote(name) +
                " has no identifier; nothing was changed");
  }
  return id;
}

void Resolver::prefetch(const Kind& kind, const std::string& projectID) {
  const std::string key = collectionKey(kind, projectID);
  const bool projects = kind.plural == "projects";
  // A project that exists only in a dry run has no collection on the platform to read.
  if (kind.projectScoped() && projectID == kNewRecordID) return;
  // Skips the request just where collection() would answer from lists_; without keep_ a held list
  // is read again, so sending ahead still pays.
  if ((projects || keep_) && lists_.count(key)) return;
  try {
    api().SendAhead(projects ? "/projects" : kind.listPath(projectID));
  } catch (const std::exception&) {
    // No client: the read itself fails with the reason.
  }
}

void Resolver::prefetchNames(const Kind& kind, const std::string& projectID) {
  // Looks at the key that index() fills; a map built by labels() sits under another key and does
  // not count.
  if (cache_.count(collectionKey(kind, projectID))) return;
  prefetch(kind, projectID);
}

const Records& Resolver::projectList() {
  // Read once a run whether or not collections are kept; a write of a
  // project makes it stale (forgetProjects).
  const std::string key = collectionKey(mustKind("projects"), "");
  if (auto it = lists_.find(key); it != lists_.end()) return it->second;
  // The reference points into lists_, so it must not be used after forgetProjects erases the
  // entry.
  return lists_.emplace(key, api().GetList("/projects")).first->second;
}

void Resolver::forgetProjects() {
  const std::string key = collectionKey(mustKind("projects"), "");
  lists_.erase(key);
  cache_.erase(key);
  // last_ holds a pointer into cache_, which would dangle once the entry is erased.
  last_ = {};
}

const Records& Resolver::collection(const Kind& kind, const std::string& projectID) {
  if (kind.plural == "projects") return projectList();
  const std::string key = collectionKey(kind, projectID);
  if (kind.projectScoped() && projectID == kNewRecordID) {
    // A project a dry run would create holds nothing yet but what the run
    // would create in it.
    return lists_.try_emplace(key).first->second;
  }
  if (keep_) {
    if (auto it = lists_.find(key); it != lists_.end()) return it->second;
  }
  // The read finishes before lists_ is touched, so a failed request leaves the earlier list as it
  // was. Without keep_ a later call overwrites the list behind references returned before.
  Records list = api().GetList(kind.listPath(projectID));
  return lists_.insert_or_assign(key, std::move(list)).first->second;
}

void Resolver::remember(const Kind& kind, const std::string& projectID, const Record& record) {
  const std::string key = collectionKey(kind, projectID);
  const std::string id = render::Field(record, "id");
  if (id.empty()) {
    // An answer without an identifier cannot stand for the record: the next
    // lookup reads the collection again.
    cache_.erase(key);
    last_ = {};
    lists_.erase(key);
    return;
  }
  // Just a map already built is updated; creating one here would make it pass for the names of the
  // whole collection.
  if (auto names = cache_.find(key); names != cache_.end()) {
    names->second[id] = render::Field(record, "name");
  }
  auto it = lists_.find(key);
  // For the same reason a list not yet read is not started with this one record: collection()
  // would take it for complete.
  if (!keep_ || it == lists_.end()) return;
  if (id != kNewRecordID) {
    for (auto& v : it->second) {
      if (v.is_object() && render::Field(v.get_object(), "id") == id) {
        v = record;
        return;
      }
    }
  }
  it->second.push_back(record);
}

void Resolver::forgetRecord(const Kind& kind, const std::string& projectID, const std::string& id) {
  const std::string key = collectionKey(kind, projectID);
  // Erasing one name leaves the map itself in place, so last_ stays valid.
  if (auto names = cache_.find(key); names != cache_.end()) names->second.erase(id);
  auto it = lists_.find(key);
  if (it == lists_.end()) return;
  Records& list = it->second;
  for (auto v = list.begin(); v != list.end(); ++v) {
    if (v->is_object() && render::Field(v->get_object(), "id") == id) {
      list.erase(v);
      // The erase ends the life of the loop's iterator, so the loop must stop here.
      return;
    }
  }
}

std::string Resolver::resolveProject(std::string_view value) {
  client::Client& c = api();
  std::string want = first({value, c.Project()});
  if (want.empty()) {
    throw Error(
        "a project is required: pass -p/--project NAME, or run tessarune-cli config "
        "set-project NAME");
  }
  // Names are compared first, ignoring case, so a project whose name is shaped like an identifier
  // is found by that name.
  for (const auto& p : projectList()) {
    if (!p.is_object()) continue;
    if (EqualFold(render::Field(p.get_object(), "name"), want)) {
      return recordID(mustKind("projects"), p.get_object(), want);
    }
  }
  // An identifier is accepted without being looked for in the list, unlike in resolveTenant.
  if (isID(want)) return want;
  throw NotFound("project " + render::Quote(want) + " not found; run tessarune-cli get projects",
                 closestName(projectList(), want));
}

std::string Resolver::resolveTenant(std::string_view value) {
  client::Client& c = api();
  std::string want = first({value, c.Tenant()});
  if (want.empty()) throw Error("a tenant is required: pass --tenant NAME");
  const Records& tenants = collection(mustKind("tenants"), "");
  for (const auto& t : tenants) {
    if (!t.is_object()) continue;
    const Record& r = t.get_object();
    // Name and identifier are tested together, so the first tenant in list order that matches on
    // either is taken.
    if (EqualFold(render::Field(r, "name"), want) || EqualFold(render::Field(r, "id"), want)) {
      return recordID(mustKind("tenants"), r, want);
    }
  }
  throw Mistyped("tenant " + render::Quote(want) + " not found; run tessarune-cli get tenants",
                 closestName(tenants, want));
}

std::string Resolver::user(std::string_view value) {
  if (value.empty()) throw Error("an account email or identifier is required");
  // An identifier costs no request. The comparison with id below therefore serves just values that
  // isID does not recognise.
  if (isID(value)) return std::string(value);
  for (const auto& u : collection(mustKind("users"), "")) {
    if (!u.is_object()) continue;
    const Record& r = u.get_object();
    if (EqualFold(render::Field(r, "email"), value) || EqualFold(render::Field(r, "id"), value)) {
      return recordID(mustKind("users"), r, value);
    }
  }
  throw Error("account " + render::Quote(value) + " not found");
}

const std::map<std::string, std::string>* Resolver::index(const Kind& kind,
                                                           const std::string& projectID) {
  return names(kind, projectID, false);
}

const std::map<std::string, std::string>* Resolver::labels(const Kind& kind,
                                                            const std::string& projectID) {
  return names(kind, projectID, true);
}

const std::map<std::string, std::string>* Resolver::names(const Kind& kind,
                                                           const std::string& projectID,
                                                           bool byLabel) {
  // The prefix keeps display labels apart from plain names of the same collection.
  std::string key = (byLabel ? "label:" : "") + collectionKey(kind, projectID);
  if (auto it = cache_.find(key); it != cache_.end()) return &it->second;
  const Records* list = nullptr;
  try {
    list = &collection(kind, projectID);
  } catch (const std::exception&) {
    // Names are for display only: the caller shows identifiers instead, and
    // the next call asks again.
    return nullptr;
  }
  std::map<std::string, std::string> found;
  for (const auto& v : *list) {
    if (!v.is_object()) continue;
    const Record& r = v.get_object();
    found[render::Field(r, "id")] = byLabel ? kind.label(r) : render::Field(r, "name");
  }
  // The map is cached even when keep_ is off, so names stay as first read until remember or a
  // forget method changes them.
  return &cache_.emplace(std::move(key), std::move(found)).first->second;
}

std::string Resolver::lookupName(const std::string& projectID, std::string_view plural,
                                 const std::string& id) {
  if (id.empty()) return "";
  // Repeated lookups in the same kind and project, such as the rows of a table, skip the search
  // through the kinds and the building of a key.
  if (!last_.names || last_.kind->plural != plural || last_.projectID != projectID) {
    // The plural is the program's own (a column names the kind it points
    // to), found by its exact word.
    const Kind* kind = nullptr;
    for (const Kind& k : kinds()) {
      if (k.plural == plural) kind = &k;
    }
    if (!kind) return "";
    const auto* names = index(*kind, projectID);
    // last_ is left alone on a failed read, so it does not hold a null map and the next call tries
    // again.
    if (!names) return "";
    last_ = {kind, projectID, names};
  }
  auto it = last_.names->find(id);
  return it == last_.names->end() ? std::string() : it->second;
}

std::string Resolver::projectName(const std::string& projectID) {
  const Records* list = nullptr;
  try {
    list = &projectList();
  } catch (const std::exception&) {
    return projectID;
  }
  for (const auto& v : *list) {
    const Record& p = asRecord(v);
    if (render::Field(p, "id") == projectID) return render::Field(p, "name");
  }
  // An unknown project is shown by its identifier, as after a failed read.
  return projectID;
}

namespace {

// bestMatches: the records of list that match want on the best-ranked key
// that any of them matches (Kind::kMatchKeys from the index from on), in
// list order.
std::vector<Record> bestMatches(const Kind& kind, const Records& list, std::string_view want,
                                int from = 0) {
  std::vector<Record> found;
  int best = -1;
  for (const auto& v : list) {
    if (!v.is_object()) continue;
    const int rank = kind.matchRank(v.get_object(), want, from);
    // A negative rank is no match and a lower one is better. Ranks 2, 1, 1, 2 in list order keep
    // the first record, drop it for the second, add the third and skip the fourth, leaving two.
    if (rank < 0 || (best >= 0 && rank > best)) continue;
    if (best < 0 || rank < best) {
      found.clear();
      best = rank;
    }
    found.push_back(v.get_object());
  }
  return found;
}

// notFound: the error about want, which names no record of list, with the
// closest name in list as the suggestion.
NotFound notFound(const Kind& kind, const std::string& projectID, std::string_view want,
                  const Records& list) {
  std::string message = kind.singular + " " + render::Quote(want) + " not found";
  // An empty projectID leaves the phrase out; resolveIn passes none.
  if (!projectID.empty()) message += " in project " + render::Quote(projectID);
  return NotFound(std::move(message), closestName(list, want));
}

}  // namespace

std::optional<Record> Resolver::lookupNamed(const Kind& kind, const std::string& projectID,
                                            std::string_view name) {
  std::vector<Record> found =
      bestMatches(kind, collection(kind, projectID), name, Kind::kNameKeys);
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

Record Resolver::findObject(const Kind& kind, const std::string& projectID, std::string_view want) {
  const Records& list = collection(kind, projectID);
  std::vector<Record> found = bestMatches(kind, list, want);
  if (found.empty()) throw notFound(kind, projectID, want, list);
  // Among equal matches the first in list order is taken; findOnly refuses them instead.
  return std::move(found.front());
}

Record Resolver::findOnly(const Kind& kind, const std::string& projectID, std::string_view want) {
  const Records& list = collection(kind, projectID);
  std::vector<Record> found = bestMatches(kind, list, want);
  if (found.empty()) throw notFound(kind, projectID, want, list);
  // Weaker matches are already gone, so only a tie on the best-ranked key is ambiguous: one record
  // matched on a better key wins over others matched on a worse one.
  if (found.size() > 1) {
    std::vector<std::string> ids;
    for (const Record& r : found) ids.push_back(render::Field(r, "id"));
    throw Error(kind.singular + " " + render::Quote(want) + " is ambiguous: it names " +
                Join(ids, ", ") + "; use the identifier");
  }
  return std::move(found.front());
}

std::string Resolver::resolveIn(std::string_view plural, const std::string& projectID,
                                const std::string& value) {
  if (isID(value)) return value;
  const Kind& kind = kindFor(plural);
  // Relations may point to platform-wide kinds, which are read without a project.
  const std::string scoped = kind.projectScoped() ? projectID : std::string();
  const Records& list = collection(kind, scoped);
  std::vector<Record> found = bestMatches(kind, list, value);
  if (!found.empty()) return recordID(kind, found.front(), value);
  throw notFound(kind, "", value, list);
}

}  // namespace tr::resource
