// delete: removes records, one request per record, confirming each. The
// records come as "KIND NAME..." or as KIND/NAME words, of one kind or mixed
// (targets() in listing.h), or as the documents of manifests (-f), found as
// apply finds them and removed in reverse document order; every kind is
// checked before the first request.
#include <memory>
#include <ostream>

#include "base/error.h"
#include "base/strings.h"
#include "cmd/app.h"
#include "cmd/apply.h"
#include "cmd/commands.h"
#include "cmd/listing.h"
#include "resource/kinds.h"
#include "resource/plan.h"
#include "cmd/complete.h"
#include "render/render.h"

namespace tr::cmd {

namespace {

// gone: the platform answers the DELETE with 404: someone else was quicker.
bool gone(const std::exception& e) {
  const auto* api = Find<client::ApiError>(e);
  return api && api->Status == 404;
}

// removeRecord removes record, a record of kind in scope found by name, and
// says so on printer at once: a later failure never hides what was done.
void removeRecord(App& app, render::Printer& printer, const Kind& kind, const std::string& scope,
                  const Record& record, const std::string& name) {
  const std::string id = recordID(kind, record, name);
  if (kind.plural == "tokens") {
    checkRevocable(app, record, false,
                   "revoke it with tessarune-cli token revoke " + name + " --force");
  }
  const auto [path, bodyKey] = kind.address(scope, id);
  if (bodyKey.empty()) {
    app.api().Delete(path);
  } else {
    boost::json::value body = boost::json::object{{bodyKey, id}};
    app.api().Delete(path, &body);
  }
  // A later name of the run must not find it in what was read before.
  app.resolver().forgetRecord(kind, scope, id);
  printer.add(done(kind.singular, kind.label(record), "deleted"));
  printer.flush();
}

// deleteNamed removes the records the words name.
void deleteNamed(App& app, const std::vector<std::string>& args, bool ignoreNotFound) {
  if (args.empty()) throw Error("delete needs a resource kind and name, or -f FILE");
  if (args.size() == 1 && (args[0].find('/') == std::string::npos || args[0].front() == '/')) {
    throw Error("delete needs at least one resource name");
  }
  auto printer = app.printer(doneView("delete", false));
  const std::vector<Target> named = targets(args);
  bool inProject = false;
  for (const Target& t : named) {
    if (t.kind->readOnly) {
      throw Error(t.kind->singular + " records are the deployment history and cannot be deleted");
    }
    inProject = inProject || t.kind->projectScoped();
  }
  app.api();
  std::string projectID;
  if (inProject) projectID = app.resolver().resolveProject("");
  for (const Target& t : named) {
    const Kind& kind = *t.kind;
    const std::string scope = kind.projectScoped() ? projectID : std::string();
    for (const std::string& name : t.names) {
      try {
        removeRecord(app, *printer, kind, scope, app.resolver().findOnly(kind, scope, name), name);
      } catch (const std::exception& e) {
        if (!ignoreNotFound || !(Find<NotFound>(e) || gone(e))) throw;
      }
    }
  }
  printer->end();
}

// deleteDocuments removes the records the documents of the manifests name,
// the last document first, so what a record needs goes after it. With
// ignoreNotFound a document whose own project (metadata.project) is gone
// names no record either; the default project must be there.
void deleteDocuments(App& app, const ManifestFlags& flags, bool ignoreNotFound) {
  auto printer = app.printer(doneView("delete", false));
  const std::vector<Document> docs = loadChecked(app, flags, false);
  app.api();
  // Each collection is listed once; what is deleted leaves it.
  app.resolver().keepCollections();
  for (auto doc = docs.rbegin(); doc != docs.rend(); ++doc) {
    try {
      Located at;
      try {
        at = locateDocument(app.resolver(), *doc);
      } catch (const NotFound&) {
        // The document's own project is gone, and its record with it.
        if (ignoreNotFound && !TrimSpace(doc->metadata.project).empty()) continue;
        throw;
      }
      if (!at.existing) {
        if (ignoreNotFound) continue;
        std::string message = "not found";
        if (at.kind->projectScoped()) {
          message += " in project " + render::Quote(app.resolver().projectName(at.projectID));
        }
        throw Error(message);
      }
      removeRecord(app, *printer, *at.kind, at.projectID, *at.existing, at.name);
    } catch (const std::exception& e) {
      if (ignoreNotFound && gone(e)) continue;
      throw WrapAny(documentLabel(*doc), e);
    }
  }
  printer->end();
}

}  // namespace

CommandPtr deleteCommand(App& app) {
  auto cmd = std::make_unique<cli::Command>("delete RESOURCE NAME... | -f FILE");
  cmd->aliases = {"rm", "remove"};
  cmd->shortText = "Delete resources";
  cmd->longText =
      "Delete one or more resources by name. Builds and releases cannot be deleted: they\n"
      "are the audit trail of what the platform deployed.\n"
      "\n"
      "With -f, delete the records that manifests name, found by metadata.name as apply\n"
      "finds them, the last document first: a directory applied in order is deleted in\n"
      "the reverse order, so a record goes before those it needs.";
  cmd->example =
      "  # Delete an application of a project\n"
      "  tessarune-cli delete application sample-web-app -p sample-project\n"
      "\n"
      "  # Delete a secret of a project\n"
      "  tessarune-cli delete secret registry-login -p sample-project\n"
      "\n"
      "  # Delete a DNS zone by its domain\n"
      "  tessarune-cli delete dnszone apps.example.com\n"
      "\n"
      "  # Delete records of several kinds, named as -o name prints them; a record\n"
      "  # that is already gone is no error\n"
      "  tessarune-cli delete application/sample-web-app secret/registry-login \\\n"
      "    -p sample-project --ignore-not-found\n"
      "\n"
      "  # Delete what a directory of manifests and its subdirectories create\n"
      "  tessarune-cli delete -R -f ./manifests -p sample-project";
  cmd->completeArgs = completeKindArgs(app, kAnyNumber, true, true);
  auto ignoreNotFound = std::make_shared<bool>(false);
  auto files = std::make_shared<ManifestFlags>();
  cmd->BoolFlag("ignore-not-found", 0, ignoreNotFound.get(), false,
                "treat a record that does not exist as deleted, and print nothing for it");
  addManifestFlags(*cmd, *files, false);
  cmd->run = [&app, ignoreNotFound, files](const std::vector<std::string>& args) {
    if (files->filenames.empty()) {
      deleteNamed(app, args, *ignoreNotFound);
      return;
    }
    if (!args.empty()) {
      throw Error("delete takes the records to delete by name or from -f FILE, not both");
    }
    deleteDocuments(app, *files, *ignoreNotFound);
  };
  return cmd;
}

}  // namespace tr::cmd
