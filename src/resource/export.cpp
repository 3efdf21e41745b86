#include "resource/export.h"

#include <algorithm>

#include "base/error.h"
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
  if (render::At(record, "spec.hasCredentials") == boost::json::value(true)) {
    lines.push_back("credentials: the " + kind.singular + "'s credentials");
  }
  return lines;
}

}  // namespace

namespace exporters {

Exported spec(Resolver& resolver, const Kind& kind, const std::string& projectID,
              const Record& record) {
  object settings;
  if (const auto* stored = record.if_contains("spec"); stored && stored->is_object()) {
    for (const auto& [key, value] : stored->get_object()) {
      if (std::find(kind.platformKeys.begin(), kind.platformKeys.end(), key) !=
          kind.platformKeys.end()) {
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
  // same documents serve another project.
  object metadata{{"name", render::Field(record, "name")}};
  object document{{"apiVersion", kManifestVersion},
                  {"kind", kind.manifestKind},
                  {"metadata", std::move(metadata)},
                  {"spec", std::move(settings)}};
  return {std::move(document), byHand(kind, record)};
}

}  // namespace exporters

std::vector<const Kind*> exportKinds() {
  std::vector<const Kind*> out;
  for (const Kind& k : kinds()) {
    if (k.exporter && k.projectScoped()) out.push_back(&k);
  }
  std::stable_sort(out.begin(), out.end(), [](const Kind* a, const Kind* b) {
    return a->relations.empty() && !b->relations.empty();
  });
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

std::string exportText(const Exported& exported) {
  std::string text;
  for (const std::string& line : exported.byHand) {
    text += "# To add by hand (the platform never returns it): " + render::Visible(line) + "\n";
  }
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
