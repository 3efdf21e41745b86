#include "resource/plan.h"

#include "base/error.h"
#include "base/strings.h"
#include "client/client.h"
#include "render/render.h"

namespace tr::resource {

boost::json::object masked(const boost::json::object& body) {
  boost::json::object copy = body;
  for (const char* key : {"password", "privateKey"}) {
    if (auto* v = copy.if_contains(key)) *v = kMask;
  }
  for (const char* key : {"values", "credentials"}) {
    if (auto* v = copy.if_contains(key); v && v->is_object()) {
      for (auto& entry : v->get_object()) entry.value() = kMask;
    }
  }
  return copy;
}

Planned planDocument(Resolver& resolver, bool createOnly, const Document& doc) {
  const std::string version(TrimSpace(doc.apiVersion));
  if (!version.empty() && version != kManifestVersion) {
    throw Error("unsupported apiVersion " + render::Quote(version) + "; use " +
                std::string(kManifestVersion));
  }
  const Kind& kind = kindFor(doc.kind);
  if (!kind.refusal.empty()) throw Error(kind.refusal);
  if (!kind.payload) throw Error(kind.singular + " records cannot be written from a manifest");

  Planned plan;
  plan.kind = &kind;
  plan.name = std::string(TrimSpace(doc.metadata.name));
  if (plan.name.empty() && !kind.nameFromSpec.empty()) {
    plan.name = stringValue(doc.spec, kind.nameFromSpec);
  }
  if (plan.name.empty()) throw Error("metadata.name is required");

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
