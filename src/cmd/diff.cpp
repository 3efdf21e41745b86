// diff: prints what apply would change, per document, without writing.
#include "cmd/diff.h"

#include <algorithm>
#include <ostream>
#include <set>

#include "base/error.h"
#include "base/strings.h"
#include "cmd/apply.h"
#include "cmd/catalog.h"
#include "cmd/manifest.h"
#include "render/render.h"

namespace tr::cmd {

namespace {

namespace json = boost::json;

constexpr const char* kDiffLong =
    "Show what apply would change, without changing anything. The manifests are read\n"
    "and checked exactly as apply reads them, every lookup apply makes is made, and\n"
    "for each document a unified diff between the record the platform holds and the\n"
    "record apply would leave prints on standard output; a new record shows as\n"
    "wholly added. Secret values never print: a secret that changes reads\n"
    "\"**** (value changes)\". Passwords, secret values and credentials that the\n"
    "platform never returns cannot be compared and are left out of an update.\n"
    "\n"
    "The exit status is 0 when nothing would change, 1 when something would, and 2\n"
    "when the diff itself fails, so CI can gate on drift. With -o json or -o yaml\n"
    "the changes print as data: kind, name, action (created, configured or\n"
    "unchanged) and the changed keys; -o name prints the records that would change.";

constexpr const char* kDiffExample =
    "  # What would applying a directory of manifests change?\n"
    "  tessarune-cli diff -f ./manifests\n"
    "\n"
    "  # List what has drifted; the exit status is 1 when anything has\n"
    "  tessarune-cli diff -f ./manifests -o name";

// same: equal values, numbers by value whatever their stored type.
bool same(const json::value& a, const json::value& b) {
  if (a.is_number() && b.is_number()) {
    if (a.is_double() || b.is_double()) return a.to_number<double>() == b.to_number<double>();
    return a == b;
  }
  if (a.is_object() && b.is_object()) {
    const json::object& x = a.get_object();
    const json::object& y = b.get_object();
    if (x.size() != y.size()) return false;
    for (const auto& kv : x) {
      const json::value* other = y.if_contains(kv.key());
      if (!other || !same(kv.value(), *other)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    const json::array& x = a.get_array();
    const json::array& y = b.get_array();
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
      if (!same(x[i], y[i])) return false;
    }
    return true;
  }
  return a == b;
}

const json::value* child(const json::value* v, std::string_view key) {
  return v && v->is_object() ? v->get_object().if_contains(key) : nullptr;
}

// walk compares the real values rb and ra at path and, where they differ,
// records the masked values mb and ma (same shape, secrets replaced).
void walk(std::vector<Change>& out, const std::string& path, const json::value* rb,
          const json::value* ra, const json::value* mb, const json::value* ma) {
  const bool objectB = mb && mb->is_object();
  const bool objectA = ma && ma->is_object();
  const bool emptyAlone = (objectB && !ma && mb->get_object().empty()) ||
                          (objectA && !mb && ma->get_object().empty());
  if ((objectB || !mb) && (objectA || !ma) && (objectB || objectA) && !emptyAlone) {
    std::set<std::string> keys;
    for (const json::value* side : {mb, ma}) {
      if (!side) continue;
      for (const auto& kv : side->get_object()) keys.emplace(kv.key());
    }
    for (const std::string& key : keys) {
      walk(out, path.empty() ? key : path + "." + key, child(rb, key), child(ra, key),
           child(mb, key), child(ma, key));
    }
    return;
  }
  if (rb && ra && same(*rb, *ra)) return;
  Change c;
  c.path = path;
  if (mb) c.before = *mb;
  if (ma) c.after = *ma;
  c.hidden = (mb && !same(*mb, *rb)) || (ma && !same(*ma, *ra));
  out.push_back(std::move(c));
}

// put stores value at a dotted path of r, making the objects on the way.
void put(Record& r, std::string_view path, const json::value& value) {
  Record* at = &r;
  while (true) {
    const size_t dot = path.find('.');
    if (dot == std::string_view::npos) break;
    json::value& next = (*at)[path.substr(0, dot)];
    if (!next.is_object()) next = json::object();
    at = &next.get_object();
    path.remove_prefix(dot + 1);
  }
  (*at)[path] = value;
}

// valueText: a value as compact JSON, so its type shows (8080 or "8080");
// secret material as the bare mask.
std::string valueText(const Change& c, const std::optional<json::value>& v) {
  return c.hidden ? kMask : render::WriteJSON(*v, render::KeyOrder::Sorted, false);
}

// printChanges writes the unified diff of one document.
void printChanges(std::ostream& out, const std::string& label, bool stored,
                  const std::vector<Change>& changes) {
  out << render::Visible("--- " + label + (stored ? " (stored)" : " (not stored)")) << "\n";
  out << render::Visible("+++ " + label + " (after apply)") << "\n";
  for (const Change& c : changes) {
    if (c.hidden && c.before && c.after) {
      out << render::Visible("+" + c.path + ": " + kMask + " (value changes)") << "\n";
      continue;
    }
    if (c.before) out << render::Visible("-" + c.path + ": " + valueText(c, c.before)) << "\n";
    if (c.after) out << render::Visible("+" + c.path + ": " + valueText(c, c.after)) << "\n";
  }
}

}  // namespace

Record recordAfter(const resource& kind, const Record* existing, const Record& body,
                   std::vector<std::string>* skipped) {
  Record after = existing ? *existing : Record();
  for (const auto& kv : body) {
    const std::string key(kv.key());
    // The identifier names the record; it is never changed by a write.
    if (key == "id") continue;
    const bool writeOnly =
        std::find(kind.writeOnly.begin(), kind.writeOnly.end(), key) != kind.writeOnly.end();
    if (existing && writeOnly && !existing->contains(key)) {
      if (skipped) skipped->push_back(key);
      continue;
    }
    std::string target = key;
    for (const auto& [from, to] : kind.storedAt) {
      if (from == key) target = to;
    }
    put(after, target, kv.value());
  }
  if (kind.derived) kind.derived(after, body);
  return after;
}

std::vector<Change> compare(const Record& before, const Record& after) {
  const json::value realB(before), realA(after);
  const json::value maskB(masked(before)), maskA(masked(after));
  std::vector<Change> out;
  walk(out, "", &realB, &realA, &maskB, &maskA);
  return out;
}

CommandPtr App::diffCommand() {
  struct Flags {
    std::vector<std::string> filenames;
  };
  auto flags = std::make_shared<Flags>();
  auto cmd = std::make_unique<cli::Command>("diff -f FILE");
  cmd->shortText = "Show what apply would change";
  cmd->longText = kDiffLong;
  cmd->example = kDiffExample;
  cmd->args = cli::Args::None();
  // 1 means "something would change"; a failure must read differently.
  cmd->failureStatus = 2;
  cmd->StringsFlag("filename", 'f', &flags->filenames,
                   "file or directory to read, or - for standard input");
  cmd->run = [this, flags](const std::vector<std::string>&) {
    const std::vector<document> docs = loadDocuments(flags->filenames, in);
    if (docs.empty()) throw Error("no documents found; every file needs a kind and metadata.name");
    client::Client& c = api();
    const render::Format format = outputFormat();

    bool changed = false;
    json::array report;
    std::vector<std::string> notes;
    for (const document& doc : docs) {
      Planned plan;
      try {
        plan = planDocument(*this, c, false, doc);
      } catch (const std::exception& e) {
        throw Wrap(FoldCase(doc.Kind) + " " + render::Quote(doc.Metadata.Name) + ": ",
                   AsError(e));
      }
      const Record* stored = plan.existing ? &*plan.existing : nullptr;
      std::vector<std::string> skipped;
      const Record after = recordAfter(*plan.kind, stored, plan.body, &skipped);
      const std::vector<Change> changes = compare(stored ? *stored : Record(), after);
      const std::string label = plan.kind->singular + "/" + plan.name;
      const bool differs = !stored || !changes.empty();
      changed = changed || differs;
      for (const std::string& key : skipped) {
        notes.push_back(label + ": " + key + " not compared: the platform never returns it");
      }

      if (format == render::Format::Table) {
        if (differs) printChanges(out, label, stored != nullptr, changes);
      } else if (format == render::Format::Name) {
        if (differs) out << render::Visible(label) << "\n";
      } else {
        json::array keys;
        for (const Change& ch : changes) keys.emplace_back(std::string_view(ch.path));
        report.emplace_back(json::object{
            {"kind", plan.kind->singular},
            {"name", plan.name},
            {"action", !stored ? "created" : differs ? "configured" : "unchanged"},
            {"changes", json::value(std::move(keys))}});
      }
      out.flush();
    }
    if (format == render::Format::Json || format == render::Format::Yaml) {
      printDocument(report, render::KeyOrder::Declared);
    }
    for (const std::string& note : notes) errOut << render::Visible("Note: " + note) << "\n";
    status = changed ? 1 : 0;
  };
  return cmd;
}

}  // namespace tr::cmd
