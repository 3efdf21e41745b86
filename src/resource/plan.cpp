#include "resource/plan.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "base/error.h"
#include "base/strings.h"
#include "base/suggest.h"
#include "client/client.h"
#include "render/render.h"
#include "resource/compare.h"

namespace tr::resource {

namespace {

// recordName: metadata.name trimmed, else the text of the kind's stand-in
// spec key.
std::string recordName(const Kind& kind, const Document& doc) {
  std::string name(TrimSpace(doc.metadata.name));
  if (name.empty() && !kind.nameFromSpec.empty()) name = stringValue(doc.spec, kind.nameFromSpec);
  return name;
}

// checkValue refuses, below path, a number JSON cannot carry and a text (or
// key) that is not UTF-8; the message names the path, never the value.
void checkValue(const boost::json::value& v, const std::string& path) {
  switch (v.kind()) {
    case boost::json::kind::double_:
      if (!std::isfinite(v.get_double())) {
        throw Error(path + ": not a finite number; JSON holds no NaN or infinity");
      }
      return;
    case boost::json::kind::string:
      if (!ValidUTF8(v.get_string())) throw Error(path + ": not UTF-8 text");
      return;
    case boost::json::kind::array: {
      std::size_t i = 0;
      for (const auto& item : v.get_array()) checkValue(item, path + "[" + std::to_string(i++) + "]");
      return;
    }
    case boost::json::kind::object:
      for (const auto& entry : v.get_object()) {
        if (!ValidUTF8(entry.key())) throw Error(path + ": a key is not UTF-8 text");
        checkValue(entry.value(), path + "." + std::string(entry.key()));
      }
      return;
    default:
      return;
  }
}

void checkTexts(const std::map<std::string, std::string>& texts, const std::string& path) {
  for (const auto& [key, value] : texts) {
    if (!ValidUTF8(key)) throw Error(path + ": a key is not UTF-8 text");
    if (!ValidUTF8(value)) throw Error(path + "." + key + ": not UTF-8 text");
  }
}

// unknownIn: a line for each of written that known lacks, its path below
// prefix ("spec." or empty).
void unknownIn(const std::string& label, const std::string& prefix,
               const std::vector<std::string>& written, const std::vector<std::string>& known,
               std::vector<std::string>& lines) {
  std::vector<std::vector<std::string>> choices;
  for (const std::string& k : known) choices.push_back({k});
  for (const std::string& key : written) {
    if (std::find(known.begin(), known.end(), key) != known.end()) continue;
    std::string line = label + prefix + key + " is not a known key";
    if (std::string near = Closest(key, choices); !near.empty()) {
      line += "; did you mean " + near + "?";
    }
    lines.push_back(std::move(line));
  }
}

// The keys a document may hold at the top and under metadata.
const std::vector<std::string> kDocumentKeys = {"apiVersion", "kind", "metadata",
                                                "spec",       "data", "credentials"};
const std::vector<std::string> kMetadataKeys = {"name", "project", "tenant"};

// storedKeys: the stored record's spec.keys, the names of the values it holds.
std::vector<std::string> storedKeys(const Record& stored) {
  std::vector<std::string> names;
  const boost::json::value* spec = stored.if_contains("spec");
  if (!spec || !spec->is_object()) return names;
  const boost::json::value* keys = spec->get_object().if_contains("keys");
  if (!keys || !keys->is_array()) return names;
  for (const auto& k : keys->get_array()) {
    if (k.is_string()) names.emplace_back(k.get_string());
  }
  return names;
}

// sentKeys: the names of the values a body sends, in ascending byte order;
// empty when it sends none (the platform keeps the stored ones then).
std::vector<std::string> sentKeys(const Record& body) {
  std::vector<std::string> names;
  const boost::json::value* values = body.if_contains("values");
  if (!values || !values->is_object()) return names;
  for (const auto& kv : values->get_object()) names.emplace_back(kv.key());
  std::sort(names.begin(), names.end());
  return names;
}

// prefetchRelated: the reads the body builder makes to turn the names of
// related records into identifiers (resolveIn, which takes an
// identifier-shaped value as it is) go out together with the read of the
// kind's own collection that comes first.
void prefetchRelated(Resolver& resolver, const Kind& kind, const std::string& projectID,
                     const Document& doc) {
  std::vector<const Kind*> related;
  for (const Relation& r : kind.relations) {
    const std::string name = r.written(doc.spec);
    if (!name.empty() && !isID(name)) related.push_back(&mustKind(r.collection));
  }
  if (related.empty()) return;
  resolver.prefetch(kind, projectID);
  for (const Kind* k : related) resolver.prefetch(*k, k->projectScoped() ? projectID : "");
}

}  // namespace

std::vector<std::string> unknownKeys(const Kind& kind, const Document& doc) {
  const std::string label = kind.singular + "/" + recordName(kind, doc) + ": ";
  std::vector<std::string> lines;
  unknownIn(label, "", doc.keys, kDocumentKeys, lines);
  unknownIn(label, "metadata.", doc.metadataKeys, kMetadataKeys, lines);
  if (const std::vector<std::string> known = kind.specKeys(); !known.empty()) {
    std::vector<std::string> written;
    for (const auto& entry : doc.spec) written.emplace_back(entry.key());
    unknownIn(label, "spec.", written, known, lines);
  }
  return lines;
}

const Kind& namedKind(const Document& doc) {
  const std::string version(TrimSpace(doc.apiVersion));
  if (!version.empty() && version != kManifestVersion) {
    throw Error("unsupported apiVersion " + render::Quote(version) + "; use " +
                std::string(kManifestVersion));
  }
  const Kind& kind = kindFor(doc.kind);
  if (!kind.refusal.empty()) throw Error(kind.refusal);
  if (!kind.payload) throw Error(kind.singular + " records cannot be written from a manifest");
  if (recordName(kind, doc).empty()) throw Error("metadata.name is required");
  return kind;
}

const Kind& checkDocument(const Document& doc) {
  const Kind& kind = namedKind(doc);
  for (const auto& [key, text] : {std::pair{"metadata.name", &doc.metadata.name},
                                  std::pair{"metadata.project", &doc.metadata.project},
                                  std::pair{"metadata.tenant", &doc.metadata.tenant}}) {
    if (!ValidUTF8(*text)) throw Error(std::string(key) + ": not UTF-8 text");
  }
  checkValue(doc.spec, "spec");
  checkTexts(doc.data, "data");
  checkTexts(doc.credentials, "credentials");
  if (kind.check) kind.check(doc);
  return kind;
}

namespace {

// locate finds the record doc of kind names into at; with related, the reads
// of the body builder go out along with the lookup (prefetchRelated).
void locate(Resolver& resolver, const Kind& kind, const Document& doc, bool related, Located& at) {
  at.kind = &kind;
  at.name = recordName(kind, doc);
  if (kind.projectScoped()) at.projectID = resolver.resolveProject(doc.metadata.project);
  if (related) prefetchRelated(resolver, kind, at.projectID, doc);
  at.existing = resolver.lookupNamed(kind, at.projectID, at.name);
}

}  // namespace

Located locateDocument(Resolver& resolver, const Document& doc) {
  Located at;
  locate(resolver, namedKind(doc), doc, false, at);
  return at;
}

Planned planDocument(Resolver& resolver, bool createOnly, const Document& doc) {
  const Kind& kind = checkDocument(doc);
  Planned plan;
  locate(resolver, kind, doc, true, plan);
  if (plan.existing && createOnly) {
    throw Error(kind.singular + " " + render::Quote(plan.name) + " already exists");
  }
  const Record* stored = plan.existing ? &*plan.existing : nullptr;
  plan.body = kind.payload(resolver, PayloadInput{plan.projectID, plan.name, stored, doc});

  // Values sent replace the stored ones whole: a stored key the body leaves
  // out is dropped, and the platform never shows a value to restore it from.
  if (const std::vector<std::string> sent = sentKeys(plan.body); stored && !sent.empty()) {
    std::vector<std::string> dropped;
    for (const std::string& key : storedKeys(*stored)) {
      if (!std::binary_search(sent.begin(), sent.end(), key)) dropped.push_back(key);
    }
    if (!dropped.empty()) {
      plan.warnings.push_back(kind.singular + "/" + plan.name + ": data leaves out " +
                              Join(dropped, ", ") +
                              "; the platform drops them and their values cannot be read back");
    }
  }
  return plan;
}

void assumeCreated(Resolver& resolver, const Planned& plan) {
  if (plan.existing) return;
  Record standIn = recordAfter(*plan.kind, nullptr, plan.body, nullptr);
  // Secret material stays out of the stand-in: it only answers lookups.
  for (const std::string& key : plan.kind->writeOnly) standIn.erase(key);
  standIn["id"] = kNewRecordID;
  if (!standIn.contains("name")) standIn["name"] = plan.name;
  resolver.remember(*plan.kind, plan.projectID, standIn);
}

Applied applyDocument(Resolver& resolver, bool createOnly, bool dryRun, const Document& doc) {
  Planned plan = planDocument(resolver, createOnly, doc);
  const Kind& kind = *plan.kind;
  const std::string& name = plan.name;
  const std::string& projectID = plan.projectID;
  const std::optional<Record>& existing = plan.existing;
  Record& body = plan.body;

  const std::string label = kind.singular + "/" + name;
  if (dryRun) {
    assumeCreated(resolver, plan);
    boost::json::object shown = masked(body);
    // The stored key list came in with the stored spec; show the one the
    // values sent leave behind.
    if (auto* spec = shown.if_contains("spec"); spec && spec->is_object()) {
      const std::vector<std::string> sent = sentKeys(body);
      if (spec->get_object().contains("keys") && !sent.empty()) {
        spec->get_object()["keys"] = boost::json::array(sent.begin(), sent.end());
      }
    }
    return {label, std::string("(dry run, ") + (existing ? "update" : "create") + ")",
            boost::json::value(std::move(shown)), std::move(plan.warnings)};
  }

  boost::json::value answer;
  if (existing) {
    const std::string id = recordID(kind, *existing, name);
    const Kind::Address to = kind.address(projectID, id);
    if (!to.bodyKey.empty()) body[to.bodyKey] = id;
    answer = resolver.api().Put(to.path, body);
  } else {
    answer = resolver.api().Post(kind.listPath(projectID), body);
  }
  if (kind.afterWrite) kind.afterWrite(resolver);
  if (answer.is_null()) answer = boost::json::object();
  resolver.remember(kind, projectID, answer.as_object());
  return {label, existing ? "configured" : "created", std::move(answer),
          std::move(plan.warnings)};
}

}  // namespace tr::resource
