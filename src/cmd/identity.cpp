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
  // The defaults are what a key missing from the answer leaves behind: no connection, empty texts,
  // rootless builds not ready.
  bool connected = false;
  std::string version;
  std::string message;
  bool buildRootlessReady = false;
};

// Runs twice for one cluster command: on the platform's answer, then on the document
// clusterDocument made from it, when the table is drawn. The keys read here and written there must
// therefore stay the same, or the table loses a value that the JSON still shows.
ClusterInfo decodeCluster(const json::object& o) {
  constexpr std::string_view what = "cluster answer";
  ClusterInfo info;
  client::ReadBool(o, "connected", what, &info.connected);
  client::ReadText(o, "version", what, &info.version);
  client::ReadText(o, "message", what, &info.message);
  client::ReadBool(o, "buildRootlessReady", what, &info.buildRootlessReady);
  return info;
}

// The cluster record as a document (its YAML keys in lower case: the view).
json::object clusterDocument(const ClusterInfo& info) {
  // Keys keep the order they are inserted in, and clusterCommand prints in declared order, so
  // moving a line here changes the output.
  json::object o;
  o["connected"] = info.connected;
  o["version"] = info.version;
  o["message"] = info.message;
  o["buildRootlessReady"] = info.buildRootlessReady;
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

// An exact, case-sensitive match on the key, not the label. statsCommand uses it so that a total
// already shown under its label gets no second row.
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
  // An empty default is left out rather than written as "", which is also what drops its row from
  // the whoami table.
  if (!project.empty()) o["project"] = project;
  if (!tenant.empty()) o["tenant"] = tenant;
  return o;
}

SessionUser decodeSession(const json::value& answer) {
  constexpr std::string_view what = "session answer";
  SessionUser u;
  // Null has to be let through before the object check, which would refuse it. A null answer, like
  // {"user": null}, gives an empty email and no admin right, while an answer such as a list or a
  // text throws.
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
  // Both cuts are in range because at least 40 bytes are left at this point. The result is 19
  // bytes for any such token (12 + 3 + 4), so it does not tell the token's length.
  return std::string(token.substr(0, 12)) + "..." + std::string(token.substr(token.size() - 4));
}

namespace {

// GET /auth/session through the run's client, with the effective project and tenant.
Identity currentIdentity(App& app) {
  client::Client& c = app.api();
  // The session answer supplies just the email and the admin flag; server, project and tenant
  // below come from the client's own settings. A failed decode throws before any of them is read.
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
  // The closure holds app by reference and runs later, so app must outlive the command returned
  // here.
  cmd->run = [&app](const std::vector<std::string>&) {
    render::View view = documentView("whoami", [](const json::object& id, std::ostream& out) {
      // The table is drawn from the document of Identity::ToJSON, not from the struct, so its keys
      // must match. The kind is tested before get_bool, which requires a bool; a missing or other
      // value shows as "member".
      const json::value* admin = id.if_contains("platformAdmin");
      std::vector<std::vector<std::string>> rows{
          {"Server", render::Field(id, "server")},
          {"Email", render::Field(id, "email")},
          {"Role", roleText(admin && admin->is_bool() && admin->get_bool())},
      };
      if (const std::string tenant = render::Field(id, "tenant"); !tenant.empty()) {
        rows.push_back({"Default tenant", tenant});
      }
      if (const std::string project = render::Field(id, "project"); !project.empty()) {
        rows.push_back({"Default project", project});
      }
      render::Columns(out, {"PROPERTY", "VALUE"}, rows);
    });
    // Has to be set before app.printer takes the view; it keeps the fields in the order ToJSON
    // writes them.
    view.order = render::KeyOrder::Declared;
    auto printer = app.printer(view);  // before any request: a format it cannot print
    printDocument(*printer, currentIdentity(app).ToJSON());
  };
  return cmd;
}

CommandPtr clusterCommand(App& app) {
  auto cmd = std::make_unique<cli::Command>("cluster");
  cmd->shortText = "Show the Kubernetes cluster this platform is connected to";
  cmd->args = cli::Args::None();
  cmd->run = [&app](const std::vector<std::string>&) {
    render::View view = documentView("cluster", [](const json::object& o, std::ostream& out) {
      const ClusterInfo info = decodeCluster(o);
      render::Columns(out, {"PROPERTY", "VALUE"},
                      {
                          {"Connected", yesNo(info.connected)},
                          {"Kubernetes version", render::Dash(info.version)},
                          {"Rootless builds ready", yesNo(info.buildRootlessReady)},
                          {"Message", render::Dash(info.message)},
                      });
    });
    view.order = render::KeyOrder::Declared;
    view.yamlKeysLowerCase = true;
    // A read: the format is checked once the answer is in, as a listing's is.
    const json::object cluster = clusterDocument(decodeCluster(app.api().GetObject("/cluster")));
    printDocument(*app.printer(view), cluster);
  };
  return cmd;
}

CommandPtr statsCommand(App& app) {
  auto cmd = std::make_unique<cli::Command>("stats");
  cmd->shortText = "Show platform-wide totals (platform administrator)";
  cmd->args = cli::Args::None();
  cmd->run = [&app](const std::vector<std::string>&) {
    // Unlike the cluster answer, this one is printed as received, so totals this program has no
    // label for still come through.
    const json::object answer = app.api().GetObject("/administration");
    auto printer = app.printer(documentView("stats", [&app](const json::object& totals,
                                                             std::ostream& out) {
      std::vector<std::vector<std::string>> rows;
      // Labelled totals come first, in table order, and one that the answer lacks gets no row.
      for (const auto& [key, label] : kTotals) {
        if (auto* v = totals.if_contains(key)) {
          rows.push_back({std::string(label), render::Text(*v)});
        }
      }
      // The rest follow by sorted key, with the key itself as label. For {"users": 3, "nodes": 2,
      // "tenants": 1} the rows are Tenants, Platform accounts, nodes.
      for (const std::string& key : render::SortedKeys(totals)) {
        if (!knownTotal(key)) rows.push_back({key, render::Text(totals.at(key))});
      }
      render::Columns(out, {"RESOURCE", "COUNT"}, rows);
      // size() counts the keys, which equals the rows above, not the sum of their values: the
      // example with 3, 2 and 1 prints 3.
      out << "\n" << totals.size() << " total resources reported by " << app.api().Server() << "\n";
    }));
    printDocument(*printer, answer);
  };
  return cmd;
}

}  // namespace tr::cmd
