// get and describe: records of any kind, through the listing engine
// (listing.h).
#include <algorithm>
#include <memory>
#include <ostream>

#include "base/error.h"
#include "base/strings.h"
#include "cmd/app.h"
#include "cmd/commands.h"
#include "cmd/listing.h"
#include "cmd/complete.h"
#include "resource/kinds.h"
#include "render/render.h"

namespace tr::cmd {

// Lists records by handing the parsed target to the shared listing code, and describes a single
// record by fetching it and printing it through a view with its own text callback. That callback,
// describeObject, gathers label and value rows and has writeFields align them, once for the main
// rows and once for each of the spec and status blocks. writeFields stands outside the unnamed
// namespace because explain prints its single-field form with it too.
void writeFields(std::ostream& out, const Rows& rows) {
  std::size_t width = 0;
  for (const auto& [label, value] : rows) {
    // Measured on the text as it will be shown, since making a label visible can change its width.
    // All labels have to be measured before the first row is written.
    width = std::max(width, render::DisplayWidth(render::Visible(label)));
  }
  for (const auto& [label, value] : rows) {
    std::string cell = render::Visible(label) + ":";
    // The extra one is for the colon. With "Name" and "Identifier" the width is 10, so "Name:"
    // takes 5 columns and gets 6 blanks, ending level with "Identifier:" at 11. The widest label
    // gets none, so the unsigned subtraction stays at zero or above.
    cell.append(width + 1 - render::DisplayWidth(cell), ' ');
    out << "  " << cell << "  " << (value.empty() ? std::string("-") : render::Visible(value))
        << "\n";
  }
}

namespace {

// indented: every line of text with two blanks in front.
std::string indented(const std::string& text) {
  std::string out;
  size_t start = 0;
  // A final newline adds no empty line at the end, and a last line without one is given one:
  // "a\nb" and "a\nb\n" both give "  a\n  b\n". Empty text stays empty.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out += "  " + text.substr(start, end - start) + "\n";
    start = end + 1;
  }
  return out;
}

// describeObject writes the detail view of one record: the labelled rows,
// the kind's own rows, then the spec and status blocks.
void describeObject(App& app, const Kind& kind, const std::string& projectID,
                    const Record& record, std::ostream& out) {
  // The names the kind's rows show are asked for together.
  for (const std::string& plural : detailLookups(kind, record)) {
    // Has to come before detailRows below, which works with the same resolver.
    app.resolver().prefetchNames(mustKind(plural), projectID);
  }
  Rows rows{
      {"Name", render::Field(record, "name")},
      {"Kind", render::Field(record, "kind")},
      {"Identifier", render::Field(record, "id")},
  };
  // projectID is empty for platform-wide records, and those get no project row.
  if (!projectID.empty()) rows.emplace_back("Project", render::Dash(app.resolver().projectName(projectID)));
  if (std::string tenant = render::Field(record, "tenantID"); !tenant.empty()) {
    rows.emplace_back("Tenant", tenant);
  }
  const boost::json::value* created = record.if_contains("createdAt");
  // A null value to fall back on when the record has no creation time. It is a named local because
  // createdAt may refer to it for the rest of the function.
  const boost::json::value none;
  const boost::json::value& createdAt = created ? *created : none;
  rows.emplace_back("Created",
                    render::Timestamp(createdAt) + " (" + render::Age(createdAt) + ")");
  if (std::string phase = render::Field(record, "status.phase"); !phase.empty()) {
    rows.emplace_back("Phase", phase);
  }
  if (std::string message = render::Field(record, "status.message"); !message.empty()) {
    rows.emplace_back("Message", message);
  }
  for (auto& row : detailRows(app.resolver(), kind, projectID, record)) rows.push_back(std::move(row));
  writeFields(out, rows);

  for (const auto& [key, heading] : {std::pair{"spec", "Spec:"}, std::pair{"status", "Status:"}}) {
    const boost::json::value* block = record.if_contains(key);
    // A block that is missing, is not an object or holds nothing is passed over whole, so no
    // heading stands without rows.
    if (!block || !block->is_object() || block->get_object().empty()) continue;
    out << "\n" << heading << "\n";
    writeFields(out, sortedPairs(block->get_object()));
  }
}

}  // namespace

CommandPtr getCommand(App& app) {
  auto cmd = std::make_unique<cli::Command>("get RESOURCE [NAME...]");
  cmd->aliases = {"list", "ls"};
  cmd->shortText = "List resources";
  cmd->longText =
      "List the resources of one kind. Without a name every record is listed; with a\n"
      "name the matching record is printed. Names accept the platform identifier too, and\n"
      "\"-o name\" prints one \"kind/name\" per line for shell pipelines.\n"
      "\n"
      "The kinds, each with the other words that name it:\n" +
      indented(resource::kindWords());
  cmd->example =
      "  # List every project the credential reaches\n"
      "  tessarune-cli get projects\n"
      "\n"
      "  # List the applications of a project\n"
      "  tessarune-cli get applications -p sample-project\n"
      "\n"
      "  # Print one application as YAML\n"
      "  tessarune-cli get applications/sample-web-app -p sample-project -o yaml\n"
      "\n"
      "  # List the builds of a project as JSON\n"
      "  tessarune-cli get builds -p sample-project -o json\n"
      "\n"
      "  # Watch the builds of a project, newest last, until Ctrl-C\n"
      "  tessarune-cli get builds -p sample-project --sort-by createdAt --watch";
  cmd->args = cli::Args::AtLeast(1);
  cmd->argsHint = "name the kind to list: " + kindList();
  cmd->completeArgs = completeKindArgs(app, kAnyNumber, false);
  auto flags = std::make_shared<ListingFlags>();
  addListingFlags(app, *cmd, *flags, [](const std::vector<std::string>& args) -> const Kind* {
    // With no arguments yet there is no word to look up, so the answer is a null kind and target
    // is not called.
    return args.empty() ? nullptr : target(args).kind;
  });
  cmd->run = [&app, flags](const std::vector<std::string>& args) {
    Target t = target(args);
    // The flag is true for exactly one name; a plain listing and a request for several names both
    // pass false.
    list(app, *t.kind, t.names, t.names.size() == 1, *flags);
  };
  return cmd;
}

// ---- describe --------------------------------------------------------------------------

CommandPtr describeCommand(App& app) {
  auto cmd = std::make_unique<cli::Command>("describe RESOURCE NAME");
  cmd->aliases = {"desc"};
  cmd->shortText = "Show one resource in detail";
  cmd->longText =
      "Show metadata, the specification, and the status of one resource. The output is\n"
      "the same information the console shows in the detail panel: what the platform was\n"
      "asked for, and what the cluster reports back.";
  cmd->example =
      "  # Describe an application of a project\n"
      "  tessarune-cli describe application sample-web-app -p sample-project\n"
      "\n"
      "  # Describe a build\n"
      "  tessarune-cli describe build sample-web-app-7 -p sample-project\n"
      "\n"
      "  # Describe a certificate by its domain\n"
      "  tessarune-cli describe certificate shop.example.com";
  // One argument is enough because kind and name can be joined, as in
  // "application/sample-web-app"; two are the kind and the name apart.
  cmd->args = cli::Args::Range(1, 2);
  cmd->completeArgs = completeKindArgs(app, 1, false);
  cmd->run = [&app](const std::vector<std::string>& args) {
    Target t = target(args);
    // The argument count alone cannot settle this: "describe application" passes the range check
    // but names no record.
    if (t.names.size() != 1) throw Error("describe needs exactly one resource name");
    std::string projectID;
    // Platform-wide kinds skip this, so a certificate can be described with no project chosen.
    if (t.kind->projectScoped()) projectID = app.resolver().resolveProject("");
    const boost::json::value record = app.resolver().findObject(*t.kind, projectID, t.names.front());
    render::View view = recordsView(app, *t.kind, projectID, true);
    view.command = "describe";
    // The view starts as the one for listings, so its column headers and cell function are removed
    // before the detail text takes their place.
    view.headers.clear();
    view.cells = nullptr;
    // The kind pointer and project identifier are captured by value, so the callback does not
    // depend on the locals of this run; only app is held by reference.
    view.text = [&app, kind = t.kind, projectID](const boost::json::value& v, std::ostream& out) {
      describeObject(app, *kind, projectID, asRecord(v), out);
    };
    auto printer = app.printer(view);
    printer->add(record);
    printer->end();
  };
  return cmd;
}


}  // namespace tr::cmd
