// apply: creates or updates records from manifests, and the engine that the
// create commands share with it.
#include "cmd/apply.h"

#include <ostream>

#include "base/error.h"
#include "base/strings.h"
#include "cmd/catalog.h"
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
    "  # Show what a directory of manifests would send, without changing anything\n"
    "  tessarune-cli apply -f ./manifests --dry-run";

}  // namespace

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

Planned planDocument(App& app, client::Client& c, bool createOnly, const document& doc) {
  const std::string version(TrimSpace(doc.APIVersion));
  if (!version.empty() && version != kManifestVersion) {
    throw Error("unsupported apiVersion " + render::Quote(version) + "; use " +
                std::string(kManifestVersion));
  }
  const resource& kind = app.resourceFor(doc.Kind);
  if (!kind.refusal.empty()) throw Error(kind.refusal);
  if (!kind.payload) throw Error(kind.singular + " records cannot be written from a manifest");

  Planned plan;
  plan.kind = &kind;
  plan.name = std::string(TrimSpace(doc.Metadata.Name));
  if (plan.name.empty() && !kind.nameFromSpec.empty()) {
    plan.name = stringValue(doc.Spec, kind.nameFromSpec);
  }
  if (plan.name.empty()) throw Error("metadata.name is required");

  if (kind.projectScoped()) plan.projectID = app.resolveProject(c, doc.Metadata.Project);

  plan.existing = app.lookup(c, kind, plan.projectID, plan.name);
  if (plan.existing && createOnly) {
    throw Error(kind.singular + " " + render::Quote(plan.name) + " already exists");
  }
  const Record* stored = plan.existing ? &*plan.existing : nullptr;
  plan.body = kind.payload(app, payloadInput{c, plan.projectID, plan.name, stored, doc});
  return plan;
}

Applied applyDocument(App& app, client::Client& c, bool createOnly, bool dryRun,
                      const document& doc) {
  Planned plan = planDocument(app, c, createOnly, doc);
  const resource& kind = *plan.kind;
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
    const resource::Address to = kind.address(projectID, id);
    if (!to.bodyKey.empty()) body[to.bodyKey] = id;
    answer = c.Put(to.path, body);
  } else {
    answer = c.Post(kind.listPath(projectID), body);
  }
  if (kind.afterWrite) kind.afterWrite(app);
  if (answer.is_null()) answer = boost::json::object();
  return {label + (existing ? " configured" : " created"), std::move(answer)};
}

void submit(App& app, bool createOnly, const document& doc) {
  client::Client& c = app.api();
  // Before the write: a format the program cannot print must not leave a
  // record behind that a retry then finds in the way.
  const render::Format format = app.outputFormat();
  Applied outcome = applyDocument(app, c, createOnly, false, doc);
  if (format == render::Format::Table) {
    app.out << render::Visible(outcome.line) << "\n";
  } else if (outcome.result) {
    app.printDocument(*outcome.result);
  }
  app.out.flush();
}

CommandPtr App::applyCommand() {
  struct Flags {
    std::vector<std::string> filenames;
    bool dryRun = false;
  };
  auto flags = std::make_shared<Flags>();
  auto cmd = std::make_unique<cli::Command>("apply -f FILE");
  cmd->shortText = "Create or update resources from a file";
  cmd->longText = kApplyLong;
  cmd->example = kApplyExample;
  cmd->args = cli::Args::None();
  cmd->StringsFlag("filename", 'f', &flags->filenames,
                   "file or directory to read, or - for standard input");
  cmd->BoolFlag("dry-run", 0, &flags->dryRun, false,
                "print the request body without calling the platform");
  cmd->run = [this, flags](const std::vector<std::string>&) {
    const std::vector<document> docs = loadDocuments(flags->filenames, in);
    if (docs.empty()) throw Error("no documents found; every file needs a kind and metadata.name");
    client::Client& c = api();
    const render::Format format = outputFormat();

    bool printed = false;
    for (const document& doc : docs) {
      Applied outcome;
      try {
        outcome = applyDocument(*this, c, false, flags->dryRun, doc);
      } catch (const std::exception& e) {
        throw Wrap(FoldCase(doc.Kind) + " " + render::Quote(doc.Metadata.Name) + ": ",
                   AsError(e));
      }
      if (format == render::Format::Table) {
        out << render::Visible(outcome.line) << "\n";
      } else if (outcome.result) {
        // Several answers read back as one YAML stream.
        if (printed && format != render::Format::Json) out << "---\n";
        printDocument(*outcome.result);
        printed = true;
      }
      out.flush();
    }
  };
  return cmd;
}

}  // namespace tr::cmd
