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

// printOutcome prints what one document did, in the run's format, and flushes
// it; printed says whether a document of the run has printed already.
void printOutcome(App& app, render::Format format, const Applied& outcome, bool& printed) {
  switch (format) {
    case render::Format::Table:
      app.out << render::Visible(outcome.line) << "\n";
      break;
    case render::Format::Json:
    case render::Format::Yaml:
    case render::Format::Name:
      if (!outcome.result) break;
      // Several answers read back as one YAML stream.
      if (printed && format != render::Format::Json) app.out << "---\n";
      app.printDocument(*outcome.result);
      printed = true;
      break;
  }
  app.out.flush();
}

// unchanged: the outcome "kind/name unchanged" (the stored record in the
// other formats) when applying doc would change nothing that can be compared
// and it carries no write-only material (a secret value, a password), which
// the platform never returns and so may differ unseen; else nothing.
std::optional<Applied> unchanged(Resolver& resolver, const Document& doc) {
  const Planned plan = planDocument(resolver, false, doc);
  if (!plan.existing) return std::nullopt;
  for (const std::string& key : plan.kind->writeOnly) {
    if (plan.body.contains(key)) return std::nullopt;
  }
  std::vector<std::string> skipped;
  const Record after = recordAfter(*plan.kind, &*plan.existing, plan.body, &skipped);
  if (!skipped.empty() || !compare(*plan.existing, after).empty()) return std::nullopt;
  return Applied{plan.kind->singular + "/" + plan.name + " unchanged",
                 boost::json::value(masked(*plan.existing)), {}};
}

}  // namespace

std::string documentLabel(const Document& doc) {
  return FoldCase(doc.kind) + " " + render::Quote(doc.metadata.name) + ": ";
}

void addManifestFlags(cli::Command& cmd, std::vector<std::string>* filenames, bool* strict) {
  cmd.StringsFlag("filename", 'f', filenames, "file or directory to read, or - for standard input");
  cmd.BoolFlag("strict", 0, strict, false,
               "refuse documents with keys the program does not know, before any request");
}

std::vector<Document> loadChecked(App& app, const std::vector<std::string>& paths, bool strict) {
  std::vector<Document> docs = loadDocuments(paths, app.in);
  if (docs.empty()) throw Error("no documents found; every file needs a kind and metadata.name");
  std::vector<std::string> unknown;
  for (const Document& doc : docs) {
    const Kind* kind = nullptr;
    try {
      kind = &checkDocument(doc);
    } catch (const std::exception& e) {
      throw WrapAny(documentLabel(doc), e);
    }
    for (std::string& line : unknownKeys(*kind, doc)) unknown.push_back(std::move(line));
  }
  if (strict && !unknown.empty()) throw Error(unknown.front());
  for (const std::string& line : unknown) printWarning(app, line);
  return docs;
}

void printWarning(App& app, const std::string& line) {
  app.errOut << render::Visible("Warning: " + line) << "\n";
  app.errOut.flush();
}

void submit(App& app, bool createOnly, const Document& doc) {
  // Before the write: a format the program cannot print must not leave a
  // record behind that a retry then finds in the way.
  const render::Format format = app.outputFormat();
  app.resolver().keepCollections();
  Applied outcome = applyDocument(app.resolver(), createOnly, false, doc);
  for (const std::string& line : outcome.warnings) printWarning(app, line);
  bool printed = false;
  printOutcome(app, format, outcome, printed);
}

CommandPtr applyCommand(App& app) {
  struct Flags {
    std::vector<std::string> filenames;
    bool dryRun = false;
    bool changedOnly = false;
    bool strict = false;
  };
  auto flags = std::make_shared<Flags>();
  auto cmd = std::make_unique<cli::Command>("apply -f FILE");
  cmd->shortText = "Create or update resources from a file";
  cmd->longText = kApplyLong;
  cmd->example = kApplyExample;
  cmd->args = cli::Args::None();
  addManifestFlags(*cmd, &flags->filenames, &flags->strict);
  cmd->BoolFlag("dry-run", 0, &flags->dryRun, false,
                "write nothing: print KIND/NAME (dry run, create|update) per document, or "
                "with -o json|yaml the masked request body");
  cmd->BoolFlag("changed-only", 0, &flags->changedOnly, false,
                "send only the documents that would change a record (as diff finds them)");
  cmd->run = [&app, flags](const std::vector<std::string>&) {
    const std::vector<Document> docs = loadChecked(app, flags->filenames, flags->strict);
    const render::Format format = app.outputFormat();
    // Each collection is listed once for the whole run; the writes keep it current.
    app.resolver().keepCollections();

    bool printed = false;
    for (const Document& doc : docs) {
      Applied outcome;
      try {
        if (flags->changedOnly) {
          if (std::optional<Applied> same = unchanged(app.resolver(), doc)) {
            printOutcome(app, format, *same, printed);
            continue;
          }
        }
        outcome = applyDocument(app.resolver(), false, flags->dryRun, doc);
      } catch (const std::exception& e) {
        throw WrapAny(documentLabel(doc), e);
      }
      for (const std::string& line : outcome.warnings) printWarning(app, line);
      printOutcome(app, format, outcome, printed);
    }
  };
  return cmd;
}

}  // namespace tr::cmd
