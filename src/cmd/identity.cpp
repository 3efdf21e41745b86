// whoami, cluster and stats: what the current credential reaches.
#include "cmd/identity.h"

#include <array>
#include <utility>

#include "base/error.h"
#include "base/strings.h"
#include "cmd/app.h"
#include "cmd/commands.h"
#include "client/answer.h"

namespace tr::cmd {

namespace json = boost::json;

namespace {

// GET /cluster: the cluster the platform runs on.
struct ClusterInfo {
  bool connected = false;
  std::string version;
  std::string message;
  bool buildRootlessReady = false;
};

ClusterInfo decodeCluster(const json::object& o) {
  constexpr std::string_view what = "cluster answer";
  ClusterInfo info;
  client::ReadBool(o, "connected", what, &info.connected);
  client::ReadText(o, "version", what, &info.version);
  client::ReadText(o, "message", what, &info.message);
  client::ReadBool(o, "buildRootlessReady", what, &info.buildRootlessReady);
  return info;
}

// The cluster record as a document. JSON carries the declared key names; the
// YAML form of this record has always used them in lower case.
json::object clusterDocument(const ClusterInfo& info, render::Format f) {
  bool lower = lowerCaseKeys(f);
  json::object o;
  o["connected"] = info.connected;
  o["version"] = info.version;
  o["message"] = info.message;
  o[lower ? "buildrootlessready" : "buildRootlessReady"] = info.buildRootlessReady;
  return o;
}

std::string yesNo(bool b) { return b ? "yes" : "no"; }

// Row labels of the totals the stats table knows, in row order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kTotals{{
    {"tenants", "Tenants"},
    {"users", "Platform accounts"},
    {"projects", "Projects"},
    {"certificates", "Certificates"},
    {"dnsZones", "DNS zones"},
}};

bool knownTotal(std::string_view key) {
  for (const auto& [k, label] : kTotals)
    if (k == key) return true;
  return false;
}

}  // namespace

json::object Identity::ToJSON() const {
  json::object o;
  o["server"] = server;
  o["email"] = email;
  o["platformAdmin"] = platformAdmin;
  if (!project.empty()) o["project"] = project;
  if (!tenant.empty()) o["tenant"] = tenant;
  return o;
}

SessionUser decodeSession(const json::value& answer) {
  constexpr std::string_view what = "session answer";
  SessionUser u;
  if (answer.is_null()) return u;
  if (!answer.is_object()) throw Error("unexpected session answer: not a JSON object");
  auto* user = answer.as_object().if_contains("user");
  if (!user || user->is_null()) return u;
  if (!user->is_object()) throw Error("unexpected session answer: user is not an object");
  client::ReadText(user->as_object(), "email", what, &u.email);
  client::ReadBool(user->as_object(), "platformAdmin", what, &u.platformAdmin);
  return u;
}

std::string roleText(bool platformAdmin) {
  return platformAdmin ? "platform administrator" : "member";
}

std::string maskToken(std::string_view token) {
  if (token.empty()) return "";
  // The ends are shown only where enough stays hidden that they give nothing
  // away (the platform's own 44-byte tokens keep their familiar look).
  if (token.size() < 12 + 4 + 24) return "****";
  return std::string(token.substr(0, 12)) + "..." + std::string(token.substr(token.size() - 4));
}

namespace {

// GET /auth/session through the run's client, with the effective project and tenant.
Identity currentIdentity(App& app) {
  client::Client& c = app.api();
  SessionUser u = decodeSession(c.Do("GET", "/auth/session", nullptr));
  Identity id;
  id.server = c.Server();
  id.email = u.email;
  id.platformAdmin = u.platformAdmin;
  id.project = c.Project();
  id.tenant = c.Tenant();
  return id;
}

}  // namespace

CommandPtr whoamiCommand(App& app) {
  auto cmd = std::make_unique<cli::Command>("whoami");
  cmd->shortText = "Show the account and platform this context reaches";
  cmd->args = cli::Args::None();
  cmd->run = [&app](const std::vector<std::string>&) {
    app.outputFormat();  // a bad --output fails before any request
    Identity id = currentIdentity(app);
    app.printResult(
        id.ToJSON(),
        [&] {
          std::vector<std::vector<std::string>> rows{
              {"Server", id.server},
              {"Email", id.email},
              {"Role", roleText(id.platformAdmin)},
          };
          if (!id.tenant.empty()) rows.push_back({"Default tenant", id.tenant});
          if (!id.project.empty()) rows.push_back({"Default project", id.project});
          render::Columns(app.out, {"PROPERTY", "VALUE"}, rows);
        },
        render::KeyOrder::Declared);
  };
  return cmd;
}

CommandPtr clusterCommand(App& app) {
  auto cmd = std::make_unique<cli::Command>("cluster");
  cmd->shortText = "Show the Kubernetes cluster this platform is connected to";
  cmd->args = cli::Args::None();
  cmd->run = [&app](const std::vector<std::string>&) {
    ClusterInfo info = decodeCluster(app.api().GetObject("/cluster"));
    app.printResult(
        clusterDocument(info, app.outputFormat()),
        [&] {
          render::Columns(app.out, {"PROPERTY", "VALUE"},
                          {
                              {"Connected", yesNo(info.connected)},
                              {"Kubernetes version", render::Dash(info.version)},
                              {"Rootless builds ready", yesNo(info.buildRootlessReady)},
                              {"Message", render::Dash(info.message)},
                          });
        },
        render::KeyOrder::Declared);
  };
  return cmd;
}

CommandPtr statsCommand(App& app) {
  auto cmd = std::make_unique<cli::Command>("stats");
  cmd->shortText = "Show platform-wide totals (platform administrator)";
  cmd->args = cli::Args::None();
  cmd->run = [&app](const std::vector<std::string>&) {
    client::Client& c = app.api();
    json::object totals = c.GetObject("/administration");
    app.printResult(totals, [&] {
      std::vector<std::vector<std::string>> rows;
      for (const auto& [key, label] : kTotals) {
        if (auto* v = totals.if_contains(key)) {
          rows.push_back({std::string(label), render::Text(*v)});
        }
      }
      for (const std::string& key : render::SortedKeys(totals)) {
        if (!knownTotal(key)) rows.push_back({key, render::Text(totals.at(key))});
      }
      render::Columns(app.out, {"RESOURCE", "COUNT"}, rows);
      app.out << "\n" << totals.size() << " total resources reported by " << c.Server() << "\n";
    });
  };
  return cmd;
}

}  // namespace tr::cmd
