// delete: removes records, one request per name, confirming each. The names
// come as "KIND NAME..." or as KIND/NAME words, of one kind or mixed
// (targets() in listing.h); every kind is checked before the first request.
#include <memory>
#include <ostream>

#include "base/error.h"
#include "cmd/app.h"
#include "cmd/commands.h"
#include "cmd/listing.h"
#include "resource/kinds.h"
#include "cmd/complete.h"
#include "render/render.h"

namespace tr::cmd {

namespace {

// missing: e says that the record is not there: no record answers the name,
// or the platform answers the DELETE with 404 (someone else was quicker).
bool missing(const std::exception& e) {
  if (Find<NotFound>(e)) return true;
  const auto* api = Find<client::ApiError>(e);
  return api && api->Status == 404;
}

}  // namespace

CommandPtr deleteCommand(App& app) {
  auto cmd = std::make_unique<cli::Command>("delete RESOURCE NAME...");
  cmd->aliases = {"rm", "remove"};
  cmd->shortText = "Delete resources";
  cmd->longText =
      "Delete one or more resources by name. Builds and releases cannot be deleted: they\n"
      "are the audit trail of what the platform deployed.";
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
      "    -p sample-project --ignore-not-found";
  cmd->args = cli::Args::AtLeast(2);
  cmd->completeArgs = completeKindArgs(app, kAnyNumber, true, true);
  auto ignoreNotFound = std::make_shared<bool>(false);
  cmd->BoolFlag("ignore-not-found", 0, ignoreNotFound.get(), false,
                "treat a record that does not exist as deleted, and print nothing for it");
  cmd->run = [&app, ignoreNotFound](const std::vector<std::string>& args) {
    auto printer = app.printer(doneView("delete", false));
    const std::vector<Target> named = targets(args);
    bool inProject = false;
    for (const Target& t : named) {
      if (t.kind->readOnly) {
        throw Error(t.kind->singular + " records are the deployment history and cannot be deleted");
      }
      inProject = inProject || t.kind->projectScoped();
    }
    client::Client& c = app.api();
    std::string projectID;
    if (inProject) projectID = app.resolver().resolveProject("");
    for (const Target& t : named) {
      const Kind& kind = *t.kind;
      const std::string scope = kind.projectScoped() ? projectID : std::string();
      for (const std::string& name : t.names) {
        try {
          Record record = app.resolver().findOnly(kind, scope, name);
          const std::string id = recordID(kind, record, name);
          if (kind.plural == "tokens") {
            checkRevocable(app, record, false,
                           "revoke it with tessarune-cli token revoke " + name + " --force");
          }
          const auto [path, bodyKey] = kind.address(scope, id);
          if (bodyKey.empty()) {
            c.Delete(path);
          } else {
            boost::json::value body = boost::json::object{{bodyKey, id}};
            c.Delete(path, &body);
          }
          // A later name of the run must not find it in what was read before.
          app.resolver().forgetRecord(kind, scope, id);
          // Said at once: a later failure never hides what was done.
          printer->add(done(kind.singular, kind.label(record), "deleted"));
          printer->flush();
        } catch (const std::exception& e) {
          if (!*ignoreNotFound || !missing(e)) throw;
        }
      }
    }
    printer->end();
  };
  return cmd;
}

}  // namespace tr::cmd
