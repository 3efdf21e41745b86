#include "resource/plan.h"

#include <cmath>
#include <map>

#include "base/error.h"
#include "base/strings.h"
#include "client/client.h"
#include "render/render.h"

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

}  // namespace

const Kind& checkDocument(const Document& doc) {
  const std::string version(TrimSpace(doc.apiVersion));
  if (!version.empty() && version != kManifestVersion) {
    throw Error("unsupported apiVersion " + render::Quote(version) + "; use " +
                std::string(kManifestVersion));
  }
  const Kind& kind = kindFor(doc.kind);
  if (!kind.refusal.empty()) throw Error(kind.refusal);
  if (!kind.payload) throw Error(kind.singular + " records cannot be written from a manifest");
  if (recordName(kind, doc).empty()) throw Error("metadata.name is required");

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

Planned planDocument(Resolver& resolver, bool createOnly, const Document& doc) {
  const Kind& kind = checkDocument(doc);
  Planned plan;
  plan.kind = &kind;
  plan.name = recordName(kind, doc);

  if (kind.projectScoped()) plan.projectID = resolver.resolveProject(doc.metadata.project);

  plan.existing = resolver.lookup(kind, plan.projectID, plan.name);
  if (plan.existing && createOnly) {
    throw Error(kind.singular + " " + render::Quote(plan.name) + " already exists");
  }
  const Record* stored = plan.existing ? &*plan.existing : nullptr;
  plan.body = kind.payload(resolver, PayloadInput{plan.projectID, plan.name, stored, doc});
  return plan;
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
    return {label + " (dry run, " + (existing ? "update" : "create") + ")",
            boost::json::value(masked(body))};
  }

  boost::json::value answer;
  if (existing) {
    const std::string id = render::Field(*existing, "id");
    if (id.empty()) {
      throw Error("the stored " + kind.singular + " " + render::Quote(name) +
                  " has no identifier; nothing was changed");
    }
    const Kind::Address to = kind.address(projectID, id);
    if (!to.bodyKey.empty()) body[to.bodyKey] = id;
    answer = resolver.api().Put(to.path, body);
  } else {
    answer = resolver.api().Post(kind.listPath(projectID), body);
  }
  if (kind.afterWrite) kind.afterWrite(resolver);
  if (answer.is_null()) answer = boost::json::object();
  return {label + (existing ? " configured" : " created"), std::move(answer)};
}

}  // namespace tr::resource
