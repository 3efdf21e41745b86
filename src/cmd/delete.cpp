// delete: removes records of one kind, one request per name, confirming each.
#include <ostream>

#include "base/error.h"
#include "cmd/app.h"
#include "cmd/catalog.h"

namespace tr::cmd {

namespace {

// remove sends the DELETE that the platform's REST layout asks for: projects
// and project kinds by their record address, members and platform kinds on
// the collection with the identifier in the body.
void remove(client::Client& c, const resource& kind, const std::string& projectID,
            const std::string& id) {
  if (kind.plural == "projects") {
    c.Delete("/projects/" + id);
  } else if (kind.plural == "members") {
    boost::json::value body = boost::json::object{{"userID", id}};
    c.Delete(kind.listPath(projectID), &body);
  } else if (kind.projectScoped()) {
    c.Delete(kind.listPath(projectID) + "/" + id);
  } else {
    boost::json::value body = boost::json::object{{"id", id}};
    c.Delete(kind.endpoint, &body);
  }
}

}  // namespace

CommandPtr App::deleteCommand() {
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
  cmd->run = [this](const std::vector<std::string>& args) {
    Target t = target(args);
    const resource& kind = *t.kind;
    if (kind.readOnly) {
      throw Error(kind.singular + " records are the deployment history and cannot be deleted");
    }
    client::Client& c = api();
    std::string projectID;
    if (kind.projectScoped()) projectID = resolveProject(c, "");
    for (const std::string& name : t.names) {
      Record record = findObject(c, kind, projectID, name);
      remove(c, kind, projectID, fieldOf(record, "id"));
      out << kind.singular << "/" << kind.label(record) << " deleted\n";
      out.flush();
    }
  };
  return cmd;
}

}  // namespace tr::cmd
