// explain: what a manifest of a kind may hold, from the kinds table, with no
// request: each key's type, whether it is required, its default, the kind a
// name in it stands for, whether the platform keeps it unseen, and what it
// means; and the phases the kind's records go through.
#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/strings.h"
#include "base/suggest.h"
#include "cmd/app.h"
#include "cmd/commands.h"
#include "render/render.h"

namespace tr::cmd {

namespace {

using boost::json::array;
using boost::json::object;

// Splits the typed argument at its first dot into the word of a kind and a path, gathers the
// matching fields and builds one JSON document from them. That document is handed to the printer,
// and writeExplained, given to the view, turns it into text by reading the keys back by name. The
// key names set in fieldDocument and kindDocument therefore have to match the ones writeExplained
// asks for. Completion takes its own route through the same table of kinds and builds no document.
std::string requiredText(Field::Need need) {
  switch (need) {
    case Field::Need::Yes: return "yes";
    case Field::Need::OnCreate: return "on create";
    case Field::Need::No: break;
  }
  return "no";
}

object fieldDocument(const Kind& kind, const Field& f) {
  // A fixed default and a note on where a default comes from stay under separate keys here;
  // defaultText later picks one of them for the text form.
  return {{"path", f.path},
          {"type", f.type},
          {"required", requiredText(f.required)},
          {"default", f.byDefault},
          {"defaultFrom", f.byDefaultNote},
          {"related", kind.related(f.path)},
          {"writeOnly", f.writeOnly},
          {"meaning", f.meaning}};
}

// refusal: why no manifest writes records of kind.
std::string refusal(const Kind& kind) {
  return kind.refusal.empty() ? kind.singular + " records cannot be written from a manifest"
                              : kind.refusal;
}

// The document of kind with fields, the ones path (maybe empty) names.
object kindDocument(const Kind& kind, const std::vector<Field>& fields, const std::string& path) {
  object doc{{"kind", kind.manifestKind},
             {"plural", kind.plural},
             {"scope", kind.projectScoped() ? "project" : "platform"}};
  // Judged by the whole kind and not by the fields passed in, which may be a selection. The
  // refusal key is added just when this is false, and writeExplained tests for the key's presence.
  const bool writable = !manifestFields(kind).empty();
  doc["writable"] = writable;
  if (!writable) doc["refusal"] = refusal(kind);
  // Left out when the whole kind is asked for: writeExplained takes a missing path as the sign to
  // print the phases.
  if (!path.empty()) doc["path"] = path;
  array list;
  for (const Field& f : fields) list.push_back(fieldDocument(kind, f));
  doc["fields"] = std::move(list);
  array phases;
  for (const Phase& p : kind.phases) {
    // An empty next list marks a phase that leads nowhere, and the text form says so in words.
    phases.push_back(object{{"name", p.name}, {"next", array(p.next.begin(), p.next.end())}});
  }
  doc["phases"] = std::move(phases);
  return doc;
}

std::string defaultText(const boost::json::value& field) {
  // The note wins over the value, so a default that is worked out elsewhere reads as its source
  // and not as an empty or misleading value.
  const std::string from = render::Field(field, "defaultFrom");
  return from.empty() ? render::Text(field.at("default")) : from;
}

// The table form: one field alone as labelled rows, several as a table;
// then the phases.
void writeExplained(const object& doc, std::ostream& out) {
  const bool platform = render::Field(doc, "scope") == "platform";
  out << render::Visible(render::Field(doc, "kind") + " (" + render::Field(doc, "plural") +
                         (platform ? ", platform-wide)" : ", in a project)"))
      << "\n";
  const boost::json::value& fields = render::At(doc, "fields");
  if (doc.contains("refusal")) out << render::Visible(render::Field(doc, "refusal")) << "\n";
  // One field is not enough for the labelled form; its path must also be the one asked for. If
  // "spec" held just "spec.size", asking for "spec" would still give a table with one row, which
  // shows that the key sits below the path.
  if (fields.is_array() && fields.get_array().size() == 1 &&
      render::Field(fields.get_array().front(), "path") == render::Field(doc, "path")) {
    const boost::json::value& f = fields.get_array().front();
    out << "\n";
    writeFields(out, {{"Field", render::Field(f, "path")},
                      {"Type", render::Field(f, "type")},
                      {"Required", render::Field(f, "required")},
                      {"Default", defaultText(f)},
                      {"Related", render::Field(f, "related")},
                      {"Write-only", render::Field(f, "writeOnly")},
                      {"Meaning", render::Field(f, "meaning")}});
  } else if (fields.is_array() && !fields.get_array().empty()) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& f : fields.get_array()) {
      rows.push_back({render::Field(f, "path"), render::Field(f, "type"),
                      render::Field(f, "required"), defaultText(f), render::Field(f, "related"),
                      f.at("writeOnly") == boost::json::value(true) ? "yes" : "",
                      render::Field(f, "meaning")});
    }
    out << "\n";
    render::Columns(
        out, {"FIELD", "TYPE", "REQUIRED", "DEFAULT", "RELATED", "WRITE-ONLY", "MEANING"}, rows);
  }
  const boost::json::value& phases = render::At(doc, "phases");
  // Phases belong to the kind as a whole, so they are dropped as soon as a path narrows the
  // question.
  if (!doc.contains("path") && phases.is_array() && !phases.get_array().empty()) {
    out << "\nPhases:\n";
    for (const auto& p : phases.get_array()) {
      const std::string next = render::Field(p, "next");
      out << "  " << render::Visible(render::Field(p, "name"))
          << (next.empty() ? std::string(", which it never leaves")
                           : render::Visible(", then " + Join(Split(next, ','), " or ")))
          << "\n";
    }
  }
}

// selected: the fields of kind that path names: the one of that path, or
// those below it; throws a Mistyped error with the closest path for none.
std::vector<Field> selected(const Kind& kind, const std::string& word, const std::string& path) {
  const std::vector<Field> all = manifestFields(kind);
  // Checked before any matching, since without fields there is no closest path to suggest and the
  // kind's refusal tells the user more.
  if (all.empty()) {
    throw Error("no manifest holds " + kind.plural + ": " + refusal(kind));
  }
  std::vector<Field> below;
  for (const Field& f : all) {
    // An exact match returns at once and discards what was collected in below, so a key is shown
    // alone even if others are nested under it.
    if (f.path == path) return {f};
    // The added dot keeps the match to whole segments: "spec.env" takes "spec.env.name" but not
    // "spec.environment".
    if (StartsWith(f.path, path + ".")) below.push_back(f);
  }
  if (!below.empty()) return below;
  std::vector<std::vector<std::string>> choices;
  for (const Field& f : all) choices.push_back({f.path});
  std::string near = Closest(path, choices);
  // A second try for users who leave out the leading group: "environmnt" is compared as
  // "spec.environmnt", which lies close to "spec.environment".
  if (near.empty()) near = Closest("spec." + path, choices);
  // The suggestion gets the kind's word back in front, as typed, so that it can be used as the
  // complete argument. An empty path, from "application." with nothing after the dot, also ends
  // here when no field matches it.
  throw Mistyped(kind.manifestKind + " manifests hold no " + path + "; tessarune-cli explain " +
                     word + " lists what they hold",
                 near.empty() ? near : word + "." + near);
}

// completeExplain offers the words of the kinds, and after "KIND." the
// paths of that kind's fields and the groups they sit in.
cli::CompleteFn completeExplain() {
  return [](const std::vector<std::string>& args, const std::string& current) {
    cli::Candidates out;
    // The command takes one argument, so nothing is offered once that is present.
    if (!args.empty()) return out;
    const std::size_t dot = current.find('.');
    if (dot == std::string::npos) {
      for (const Kind& k : kinds()) {
        out.push_back({k.singular, k.plural});
        // With nothing typed yet each kind appears once, by its singular. Plurals and aliases join
        // in after the first character, when they can help to match.
        if (current.empty()) continue;
        out.push_back({k.plural, ""});
        for (const std::string& alias : k.aliases) out.push_back({alias, k.plural});
      }
      return out;
    }
    const std::string word = current.substr(0, dot);
    const Kind* kind = nullptr;
    try {
      kind = &kindFor(word);
    } catch (const Error&) {
      // An unknown word before the dot is an error when the command runs, but during completion it
      // just means no candidates.
      return out;
    }
    std::vector<std::string> groups;
    for (const Field& f : manifestFields(*kind)) {
      if (const std::size_t d = f.path.find('.'); d != std::string::npos) {
        // Only the first segment forms a group: "spec.source.branch" yields "spec", not
        // "spec.source". The group is offered once, ahead of the first field found in it.
        const std::string group = f.path.substr(0, d);
        if (std::find(groups.begin(), groups.end(), group) == groups.end()) {
          groups.push_back(group);
          out.push_back({word + "." + group, ""});
        }
      }
      out.push_back({word + "." + f.path, f.meaning});
    }
    return out;
  };
}

}  // namespace

CommandPtr explainCommand(App& app) {
  auto cmd = std::make_unique<cli::Command>("explain KIND[.PATH]");
  cmd->shortText = "Show what a manifest of a kind may hold";
  cmd->longText =
      "Show the keys a manifest of a kind may hold, each with its type, whether it is\n"
      "required, its default, the kind of record a name in it stands for, whether the\n"
      "platform keeps it without ever returning it (write-only), and what it means;\n"
      "and the phases the kind's records go through, which wait --for phase= takes.\n"
      "Add a path to see one key, or the keys below it. Nothing is sent to the\n"
      "platform.";
  cmd->example =
      "  # Every key of an application manifest\n"
      "  tessarune-cli explain application\n"
      "\n"
      "  # One key, and the keys below spec, as data\n"
      "  tessarune-cli explain application.spec.environment\n"
      "  tessarune-cli explain repository.spec -o json";
  cmd->args = cli::Args::Exact(1);
  cmd->completeArgs = completeExplain();
  cmd->run = [&app](const std::vector<std::string>& args) {
    render::View view = documentView("explain", writeExplained);
    view.order = render::KeyOrder::Declared;
    auto printer = app.printer(view);
    const std::string typed(TrimSpace(args.front()));
    const std::size_t dot = typed.find('.');
    // Without a dot, substr gets npos as its length and word is the whole argument.
    const std::string word = typed.substr(0, dot);
    const Kind& kind = kindFor(word);
    if (dot == std::string::npos) {
      printDocument(*printer, kindDocument(kind, manifestFields(kind), ""));
      return;
    }
    // Cut at the first dot only, so "application.spec.environment" gives the word "application"
    // and the path "spec.environment".
    const std::string path = typed.substr(dot + 1);
    printDocument(*printer, kindDocument(kind, selected(kind, word, path), path));
  };
  return cmd;
}

}  // namespace tr::cmd
