// delete: removes records of one kind, one request per name, confirming each.
#include <ostream>

#include "base/error.h"
#include "cmd/app.h"
#include "cmd/commands.h"
#include "cmd/listing.h"
#include "resource/kinds.h"
#include "cmd/complete.h"
#include "render/render.h"

namespace tr::cmd {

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
      "  tessarune-cli delete dnszone apps.example.com";
  cmd->args = cli::Args::AtLeast(2);
  cmd->completeArgs = completeKindArgs(app, kAnyNumber, true);
  cmd->run = [&app](const std::vector<std::string>& args) {
    Target t = target(args);
    const Kind& kind = *t.kind;
    if (kind.readOnly) {
      throw Error(kind.singular + " records are the deployment history and cannot be deleted");
    }
    client::Client& c = app.api();
    std::string projectID;
    if (kind.projectScoped()) projectID = app.resolver().resolveProject("");
    for (const std::string& name : t.names) {
      Record record = app.resolver().findOnly(kind, projectID, name);
      const std::string id = render::Field(record, "id");
      const auto [path, bodyKey] = kind.address(projectID, id);
      if (bodyKey.empty()) {
        c.Delete(path);
      } else {
        boost::json::value body = boost::json::object{{bodyKey, id}};
        c.Delete(path, &body);
      }
      app.confirm(kind.singular, kind.label(record), "deleted");
    }
  };
  return cmd;
}

}  // namespace tr::cmd
