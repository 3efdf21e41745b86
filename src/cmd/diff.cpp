// diff: what apply would change, worked out with apply's own reads and body
// builders and no write (resource/compare.h), printed as a unified diff or as
// data.
#include <algorithm>
#include <deque>
#include <ostream>
#include <set>

#include "base/error.h"
#include "base/strings.h"
#include "cmd/app.h"
#include "cmd/apply.h"
#include "cmd/commands.h"
#include "resource/compare.h"
#include "resource/manifest.h"
#include "resource/plan.h"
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

// valueText: a value as compact JSON, so its type shows (8080 or "8080");
// secret material as the bare mask.
std::string valueText(const Change& c, const std::optional<json::value>& v) {
  return c.hidden ? kMask : render::WriteJSON(*v, render::KeyOrder::Sorted, false);
}

// changeLines: the unified diff of one document, a line each.
std::vector<std::string> changeLines(const std::string& label, bool stored,
                                     const std::vector<Change>& changes) {
  std::vector<std::string> lines{"--- " + label + (stored ? " (stored)" : " (not stored)"),
                                 "+++ " + label + " (after apply)"};
  for (const Change& c : changes) {
    if (c.hidden && c.before && c.after) {
      lines.push_back("+" + c.path + ": " + kMask + " (value changes)");
      continue;
    }
    if (c.before) lines.push_back("-" + c.path + ": " + valueText(c, c.before));
    if (c.after) lines.push_back("+" + c.path + ": " + valueText(c, c.after));
  }
  return lines;
}

}  // namespace

CommandPtr diffCommand(App& app) {
  auto flags = std::make_shared<ManifestFlags>();
  auto cmd = std::make_unique<cli::Command>("diff -f FILE");
  cmd->shortText = "Show what apply would change";
  cmd->longText = kDiffLong;
  cmd->example = kDiffExample;
  cmd->args = cli::Args::None();
  // 1 means "something would change"; a failure must read differently.
  cmd->failureStatus = 2;
  cmd->manSections = {{"EXIT STATUS",
                       "",
                       {{"0", "Applying the documents would change nothing."},
                        {"1", "Applying the documents would change something."},
                        {"2", "The command failed; the reason is on standard error."}}}};
  addManifestFlags(*cmd, *flags, true);
  cmd->run = [&app, flags](const std::vector<std::string>&) {
    const std::vector<Document> docs = loadChecked(app, *flags, true);
    // Each document is an item: its entry of the report (kind, name, action,
    // the changed keys) in json and yaml, its diff in a table, its label with
    // -o name; an unchanged one shows in the report only.
    render::View view;
    view.command = "diff";
    view.own = true;
    view.order = render::KeyOrder::Declared;
    auto printer = app.printer(view);
    app.resolver().keepCollections();

    bool changed = false;
    std::deque<json::value> report;  // where the printer finds them until the end
    std::vector<std::string> notes;
    for (const Document& doc : docs) {
      Planned plan;
      try {
        plan = planDocument(app.resolver(), false, doc);
      } catch (const std::exception& e) {
        throw WrapAny(documentLabel(doc), e);
      }
      assumeCreated(app.resolver(), plan);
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
      json::array keys;
      for (const Change& ch : changes) keys.emplace_back(std::string_view(ch.path));
      report.emplace_back(json::object{
          {"kind", plan.kind->singular},
          {"name", plan.name},
          {"action", !stored ? "created" : differs ? "configured" : "unchanged"},
          {"changes", json::value(std::move(keys))}});
      render::Item item{&report.back()};
      if (differs) {
        item.lines = changeLines(label, stored != nullptr, changes);
        item.name = label;
      }
      printer->add(item);
      printer->flush();
    }
    printer->end();
    for (const std::string& note : notes) app.errOut << render::Visible("Note: " + note) << "\n";
    app.status = changed ? 1 : 0;
  };
  return cmd;
}

}  // namespace tr::cmd
