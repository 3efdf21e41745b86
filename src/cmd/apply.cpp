// apply: creates or updates records from manifests (resource/plan.h), and the
// way the create commands submit their one document.
#include "cmd/apply.h"
#include "cmd/commands.h"

#include <optional>
#include <ostream>

#include "base/error.h"
#include "base/strings.h"
#include "resource/compare.h"
#include "resource/manifest.h"
#include "resource/plan.h"
#include "render/render.h"

namespace tr::cmd {

namespace {

constexpr const char* kApplyLong =
    "Create or update the resources described in YAML or JSON files. A resource that\n"
    "does not exist yet is created; one that exists is updated in place. Repeat\n"
    "--filename for several files, name a directory to read its .yaml, .yml and .json\n"
    "files, or pass - to read the manifests from standard input.\n"
    "\n"
    "Documents carry apiVersion tessarune/v1, a kind, metadata.name, and the spec the\n"
    "API accepts. Account passwords, secret values, repository credentials, and TLS\n"
    "material belong in spec.password, data, or credentials; they are never returned\n"
    "by the API, so an update that omits them keeps the stored value where the\n"
    "platform allows it.";

constexpr const char* kApplyExample =
    "  # Create or update the application described in a file\n"
    "  tessarune-cli apply -f application.yaml\n"
    "\n"
    "  # Show what a directory of manifests would create or update, without changing anything\n"
    "  tessarune-cli apply -f ./manifests --dry-run";

// unchanged: the outcome "kind/name unchanged" (the stored record in the
// other formats) when applying doc would change nothing that can be compared
// and it carries no write-only material (a secret value, a password), which
// the platform never returns and so may differ unseen; else nothing.
std::optional<Applied> unchanged(Resolver& resolver, const Document& doc) {
  const Planned plan = planDocument(resolver, false, doc);
  // With no stored record the document would create one, so nothing is returned and the caller
  // goes on to applyDocument.
  if (!plan.existing) return std::nullopt;
  // One write-only key in the body is enough to send the document: a body otherwise equal to the
  // stored record could still carry a new password that compare has no way to see.
  for (const std::string& key : plan.kind->writeOnly) {
    if (plan.body.contains(key)) return std::nullopt;
  }
  // An entry in skipped counts as a possible change just as a difference does, so the write is
  // left out only when both lists are empty.
  std::vector<std::string> skipped;
  const Record after = recordAfter(*plan.kind, &*plan.existing, plan.body, &skipped);
  if (!skipped.empty() || !compare(*plan.existing, after).empty()) return std::nullopt;
  return Applied{plan.kind->singular + "/" + plan.name, "unchanged",
                 boost::json::value(masked(*plan.existing)), {}};
}

}  // namespace

render::View outcomeView(const std::string& command) { return doneView(command, true); }

void printOutcome(render::Printer& printer, const Applied& outcome) {
  // The item points into outcome, which lives past the flush below; without a result the pointer
  // is null. Label application/web with verb created gives the line "application/web created".
  printer.add(render::Item{outcome.result ? &*outcome.result : nullptr,
                           {outcome.label + " " + outcome.verb}, outcome.label});
  printer.flush();
}

// Kind Application with name web gives application "web": after the origin text, ending in a blank
// so that the message can follow directly.
std::string documentLabel(const Document& doc) {
  return origin(doc) + FoldCase(doc.kind) + " " + render::Quote(doc.metadata.name) + ": ";
}

// The parsed values are written through pointers into flags, so flags must outlive the parsing of
// the command line; applyCommand keeps it in a shared pointer that its run function holds.
void addManifestFlags(cli::Command& cmd, ManifestFlags& flags, bool strict) {
  cmd.StringsFlag("filename", 'f', &flags.filenames,
                  "file or directory to read, or - for standard input");
  cmd.BoolFlag("recursive", 'R', &flags.recursive, false,
               "read the directories of --filename with their subdirectories, at every depth");
  if (strict) {
    cmd.BoolFlag("strict", 0, &flags.strict, false,
                 "refuse documents with keys the program does not know, before any request");
  }
}

std::vector<Document> loadChecked(App& app, const ManifestFlags& flags, bool forWrite) {
  std::vector<Document> docs = loadDocuments(flags.filenames, app.in, flags.recursive);
  if (docs.empty()) throw Error("no documents found; every file needs a kind and metadata.name");
  // Collected over all documents and judged after the loop, so an invalid document anywhere is
  // reported ahead of an unknown key in an earlier file.
  std::vector<std::string> unknown;
  for (const Document& doc : docs) {
    const Kind* kind = nullptr;
    try {
      kind = forWrite ? &checkDocument(doc) : &namedKind(doc);
    } catch (const std::exception& e) {
      throw WrapAny(documentLabel(doc), e);
    }
    if (!forWrite) continue;
    for (std::string& line : unknownKeys(*kind, doc)) unknown.push_back(origin(doc) + line);
  }
  if (flags.strict && !unknown.empty()) throw Error(unknown.front());
  for (const std::string& line : unknown) printWarning(app, line);
  return docs;
}

void printWarning(App& app, const std::string& line) {
  app.errOut << render::Visible("Warning: " + line) << "\n";
  app.errOut.flush();
}

void submit(App& app, const std::string& command, bool createOnly, const Document& doc,
            const FieldFlags& fields) {
  // Before the write: a format the program cannot print must not leave a
  // record behind that a retry then finds in the way.
  auto printer = app.printer(outcomeView(command));
  app.resolver().keepCollections();
  // The body carries a related record's identifier where the flag gave its name.
  FieldFlags named = fields;
  // A flag for a name field is also listed for the identifier field of that relation, both under
  // spec and bare, so that an error in either form is renamed. The loop reads fields and appends
  // to the copy, so growing named cannot invalidate the iteration.
  for (const Relation& r : kindFor(doc.kind).relations) {
    for (const auto& [field, flag] : fields) {
      if (field != "spec." + std::string(r.nameKey)) continue;
      named.emplace_back("spec." + std::string(r.idKey), flag);
      named.emplace_back(r.idKey, flag);
    }
  }
  Applied outcome;
  namingFlags(named, [&] { outcome = applyDocument(app.resolver(), createOnly, false, doc); });
  for (const std::string& line : outcome.warnings) printWarning(app, line);
  printOutcome(*printer, outcome);
  printer->end();
}

CommandPtr applyCommand(App& app) {
  struct Flags : ManifestFlags {
    bool dryRun = false;
    bool changedOnly = false;
  };
  // Shared with the run function, which is called after this function has returned; app is held by
  // reference and must outlive the command.
  auto flags = std::make_shared<Flags>();
  auto cmd = std::make_unique<cli::Command>("apply -f FILE");
  cmd->shortText = "Create or update resources from a file";
  cmd->longText = kApplyLong;
  cmd->example = kApplyExample;
  cmd->args = cli::Args::None();
  addManifestFlags(*cmd, *flags, true);
  cmd->BoolFlag("dry-run", 0, &flags->dryRun, false,
                "write nothing: print KIND/NAME (dry run, create|update) per document, or "
                "with -o json|yaml the masked request body");
  cmd->BoolFlag("changed-only", 0, &flags->changedOnly, false,
                "send only the documents that would change a record (as diff finds them)");
  cmd->run = [&app, flags](const std::vector<std::string>&) {
    // All documents load and pass their checks before the printer is made, and both come before
    // the first write, so a bad file or format leaves nothing half applied.
    const std::vector<Document> docs = loadChecked(app, *flags, true);
    auto printer = app.printer(outcomeView("apply"));
    // Each collection is listed once for the whole run; the writes keep it current.
    app.resolver().keepCollections();

    // Documents are applied in the order loaded and the first failure ends the loop: those before
    // it stay written and are already printed, those after it are not sent.
    for (const Document& doc : docs) {
      Applied outcome;
      try {
        // The comparison sits inside the try so that its errors carry the document's label too.
        // With --dry-run as well, an unchanged document still prints as unchanged and the rest go
        // on to the dry run.
        if (flags->changedOnly) {
          if (std::optional<Applied> same = unchanged(app.resolver(), doc)) {
            printOutcome(*printer, *same);
            continue;
          }
        }
        outcome = applyDocument(app.resolver(), false, flags->dryRun, doc);
      } catch (const std::exception& e) {
        throw WrapAny(documentLabel(doc), e);
      }
      for (const std::string& line : outcome.warnings) printWarning(app, line);
      printOutcome(*printer, outcome);
    }
    printer->end();
  };
  return cmd;
}

}  // namespace tr::cmd
