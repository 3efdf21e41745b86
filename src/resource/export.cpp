#include "resource/export.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "base/error.h"
#include "client/secrets.h"
#include "render/render.h"
#include "resource/manifest.h"

namespace tr::resource {

namespace {

using boost::json::object;

// byHand: the lines of what the platform never returns for this record.
std::vector<std::string> byHand(const Kind& kind, const Record& record) {
  std::vector<std::string> lines;
  const boost::json::value& keys = render::At(record, "spec.keys");
  if (keys.is_array() && !keys.get_array().empty()) {
    std::string names;
    for (const auto& k : keys.get_array()) {
      if (!names.empty()) names += ", ";
      names += k.is_string() ? std::string(k.get_string()) : boost::json::serialize(k);
    }
    lines.push_back("data: the values of " + names);
  }
  for (const HeldBack& held : kind.heldBack) {
    if (std::string(held.flag).empty() ||
        render::At(record, std::string("spec.") + held.flag) == boost::json::value(true)) {
      lines.emplace_back(held.line);
    }
  }
  return lines;
}

// relatedName: the name (Kind::label) of the record with identifier id of the
// kind relation names, or empty when it cannot be found: the document keeps
// the identifier, which apply takes as well.
std::string relatedName(Resolver& resolver, const Relation& relation, const std::string& projectID,
                        const std::string& id) {
  if (id.empty()) return "";
  const Kind& related = mustKind(relation.collection);
  const auto* labels = resolver.labels(related, related.projectScoped() ? projectID : "");
  if (!labels) return "";
  auto found = labels->find(id);
  return found == labels->end() || found->second == id ? "" : found->second;
}

// holdsSecret: v holds, at any depth, a key that names secret material.
bool holdsSecret(const boost::json::value& v) {
  if (v.is_array()) {
    return std::any_of(v.get_array().begin(), v.get_array().end(), holdsSecret);
  }
  if (!v.is_object()) return false;
  return std::any_of(v.get_object().begin(), v.get_object().end(), [](const auto& kv) {
    return client::SecretKey(kv.key()) || holdsSecret(kv.value());
  });
}

object document(const Kind& kind, object metadata, std::optional<object> spec) {
  object out{{"apiVersion", kManifestVersion},
             {"kind", kind.manifestKind},
             {"metadata", std::move(metadata)}};
  if (spec) out["spec"] = std::move(*spec);
  return out;
}

}  // namespace

namespace exporters {

Exported spec(Resolver& resolver, const Kind& kind, const std::string& projectID,
              const Record& record) {
  object settings;
  std::vector<std::string> secrets;
  if (const auto* stored = record.if_contains("spec"); stored && stored->is_object()) {
    for (const auto& [key, value] : stored->get_object()) {
      if (std::find(kind.platformKeys.begin(), kind.platformKeys.end(), key) !=
          kind.platformKeys.end()) {
        continue;
      }
      // A platform that returns secret material does not get it written to
      // a file: left out, the stored value stays when the document is
      // applied (the spec is merged over the stored one).
      if (client::SecretKey(key) || holdsSecret(value)) {
        secrets.push_back("spec." + std::string(key) + ": secret material, left out of the export");
        continue;
      }
      // An identifier of a related record goes by its name, in its place.
      const Relation* related = nullptr;
      for (const Relation& r : kind.relations) {
        if (key == r.idKey) related = &r;
      }
      if (related && value.is_string()) {
        if (const auto* names = resolver.index(mustKind(related->collection), projectID)) {
          if (auto found = names->find(std::string(value.get_string())); found != names->end()) {
            settings[related->nameKey] = found->second;
            continue;
          }
        }
      }
      settings[key] = value;
    }
  }
  // No project: apply and diff take the one -p or the context names, so the
  // same documents serve another project. A kind whose records keep no spec
  // (DNS zones) gets none.
  std::optional<object> written;
  if (const auto* stored = record.if_contains("spec"); stored && stored->is_object()) {
    written = std::move(settings);
  }
  std::vector<std::string> lines = byHand(kind, record);
  lines.insert(lines.end(), secrets.begin(), secrets.end());
  return {document(kind, {{"name", kind.label(record)}}, std::move(written)), std::move(lines)};
}

Exported user(Resolver&, const Kind& kind, const std::string&, const Record& record) {
  // The e-mail is the name apply finds the account by and sends as its e-mail.
  return {document(kind, {{"name", kind.label(record)}},
                   object{{"platformAdmin", render::At(record, "platformAdmin") ==
                                                boost::json::value(true)}}),
          byHand(kind, record)};
}

Exported tenant(Resolver& resolver, const Kind& kind, const std::string&, const Record& record) {
  std::optional<object> settings;
  for (const Relation& r : kind.relations) {
    const std::string id = render::Field(record, r.idKey);
    if (id.empty()) continue;
    if (!settings) settings.emplace();
    if (std::string name = relatedName(resolver, r, "", id); !name.empty()) {
      (*settings)[r.nameKey] = name;
    } else {
      (*settings)[r.idKey] = id;
    }
  }
  return {document(kind, {{"name", kind.label(record)}}, std::move(settings)),
          byHand(kind, record)};
}

Exported project(Resolver& resolver, const Kind& kind, const std::string&, const Record& record) {
  // The tenant goes where a manifest names it, in the metadata; apply reads
  // it when it creates the project and leaves it alone on an update.
  object metadata{{"name", kind.label(record)}};
  for (const Relation& r : kind.relations) {
    const std::string id = render::Field(record, r.idKey);
    if (id.empty()) continue;
    std::string name = relatedName(resolver, r, "", id);
    metadata[r.nameKey] = name.empty() ? id : name;
  }
  return {document(kind, std::move(metadata), std::nullopt), byHand(kind, record)};
}

}  // namespace exporters

std::vector<const Kind*> exportKinds() {
  // depth: how many kinds stand before this one on the longest chain of
  // kinds it needs: those its relations name and, for a project kind, the
  // project its records live in. The relations form no cycle.
  std::function<int(const Kind&)> depth = [&](const Kind& k) {
    int d = 0;
    if (k.projectScoped()) d = depth(mustKind("projects")) + 1;
    for (const Relation& r : k.relations) d = std::max(d, depth(mustKind(r.collection)) + 1);
    return d;
  };
  std::vector<std::pair<int, const Kind*>> ranked;
  for (const Kind& k : kinds()) {
    if (k.exporter) ranked.emplace_back(depth(k), &k);
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<const Kind*> out;
  for (const auto& [d, k] : ranked) out.push_back(k);
  return out;
}

void checkExported(const Kind& kind) {
  const auto order = exportKinds();
  if (std::find(order.begin(), order.end(), &kind) != order.end()) return;
  std::string names;
  for (const Kind* k : order) names += (names.empty() ? "" : ", ") + k->plural;
  throw Error(kind.plural + " are not exported; export writes " + names);
}

Exported exportRecord(Resolver& resolver, const Kind& kind, const std::string& projectID,
                      const Record& record) {
  checkExported(kind);
  return kind.exporter(resolver, kind, projectID, record);
}

std::vector<std::string> exportComments(const Exported& exported) {
  std::vector<std::string> lines;
  for (const std::string& line : exported.byHand) {
    lines.push_back("To add by hand (the platform never returns it): " + line);
  }
  return lines;
}

std::string exportText(const Exported& exported) {
  std::string text;
  for (const std::string& line : exportComments(exported)) text += "# " + render::Visible(line) + "\n";
  return text + render::WriteYAML(exported.document, render::KeyOrder::Declared);
}

std::string exportFileName(std::size_t index, std::size_t count, const Kind& kind,
                           const std::string& name) {
  const std::string number = std::to_string(index);
  const std::size_t width = std::max<std::size_t>(2, std::to_string(count).size());
  std::string safe;
  for (char c : name.substr(0, 100)) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-';
    safe += keep ? c : '_';
  }
  if (safe.empty()) safe = "_";
  if (safe.front() == '.') safe.front() = '_';
  return std::string(width > number.size() ? width - number.size() : 0, '0') + number + "-" +
         kind.singular + "-" + safe + ".yaml";
}

}  // namespace tr::resource
