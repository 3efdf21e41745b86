// token list, create and revoke: the access tokens of the calling account.
//
// The secret of a new token exists in clear only in the answer to the request
// that mints it. It is written once, to standard output, and nowhere else: not
// in errors, not in listings, not in the suggested configure line (a --token
// value would be visible in the process list and the shell history).
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/strings.h"
#include "client/answer.h"
#include "cmd/app.h"
#include "cmd/commands.h"
#include "cmd/listing.h"
#include "resource/kinds.h"
#include "cmd/complete.h"
#include "render/render.h"

namespace tr::cmd {

namespace json = boost::json;

namespace {

CommandPtr tokenListCommand(App& app) {
  auto cmd = std::make_unique<cli::Command>("list");
  cmd->shortText = "List the tokens of the calling account";
  cmd->args = cli::Args::None();
  auto flags = std::make_shared<ListingFlags>();
  addListingFlags(app, *cmd, *flags,
                  [](const std::vector<std::string>&) { return &mustKind("tokens"); });
  cmd->run = [&app, flags](const std::vector<std::string>&) {
    list(app, mustKind("tokens"), {}, false, *flags);
  };
  return cmd;
}

CommandPtr tokenCreateCommand(App& app) {
  struct Flags {
    std::string name;
    long long expiresIn = 0;
  };
  auto flags = std::make_shared<Flags>();

  auto cmd = std::make_unique<cli::Command>("create");
  cmd->shortText = "Mint a new access token";
  cmd->longText =
      "Mint a new access token. The secret is printed once and never stored in a\n"
      "readable form, so save it immediately: revoke and recreate the token if it is lost.";
  cmd->example =
      "  # A token for this laptop that expires in 30 days\n"
      "  tessarune-cli token create --name laptop --expires-in 30\n"
      "\n"
      "  # A token for a CI job that never expires\n"
      "  tessarune-cli token create --name ci-runner";
  cmd->args = cli::Args::None();
  cmd->StringFlag("name", 0, &flags->name, "", "label that identifies where the token is used");
  cmd->IntFlag("expires-in", 0, &flags->expiresIn, 0,
               "lifetime in days, between 1 and 365 (0 never expires)");

  cmd->run = [&app, flags](const std::vector<std::string>&) {
    if (flags->name.empty()) throw Error("--name is required, for example --name ci-runner");
    // The format is checked before the token exists: once minted, a secret
    // that is not shown can never be had again.
    auto printer = app.printer(documentView("token create", [&app, flags](
                                                                const json::object& created,
                                                                std::ostream& out) {
      out << "Token " << render::Quote(flags->name)
          << " created. Copy the secret now; the platform keeps only its hash.\n\n";
      out << "  " << render::Visible(render::Field(created, "token")) << "\n\n";
      if (const json::value* expires = created.if_contains("expiresAt");
          expires && !render::Text(*expires).empty()) {
        out << "It expires on " << render::Timestamp(*expires) << ".\n\n";
      }
      out << "Store it in a context:\n";
      out << "  tessarune-cli configure --server " << app.api().Server() << " --token-stdin\n";
    }));
    client::Client& c = app.api();
    json::value body = json::object{{"name", flags->name},
                                    {"expiresInDays", static_cast<int64_t>(flags->expiresIn)}};
    json::value answer;
    namingFlags({{"expiresInDays", "--expires-in"}}, [&] { answer = c.Post("/tokens", body); });
    if (!answer.is_object()) throw Error("unexpected token answer: not a JSON object");
    const json::object& created = answer.as_object();
    std::string secret;
    client::ReadText(created, "token", "token answer", &secret);
    // In every format: an answer without the secret would read as success
    // with nothing to store.
    if (secret.empty()) throw Error("unexpected token answer: the secret is missing");

    printDocument(*printer, answer);
  };
  return cmd;
}

CommandPtr tokenRevokeCommand(App& app) {
  auto cmd = std::make_unique<cli::Command>("revoke NAME|ID");
  cmd->aliases = {"delete", "rm"};
  cmd->shortText = "Revoke an access token";
  cmd->args = cli::Args::Exact(1);
  cmd->completeArgs = completeNames(app, "tokens");
  auto force = std::make_shared<bool>(false);
  cmd->BoolFlag("force", 0, force.get(), false,
                "revoke the token this command authenticates with, without asking");
  cmd->run = [&app, force](const std::vector<std::string>& args) {
    auto printer = app.printer(doneView("token revoke", false));
    client::Client& c = app.api();
    const Kind& kind = mustKind("tokens");
    Record token = app.resolver().findOnly(kind, "", args.front());
    const std::string id = recordID(kind, token, args.front());
    checkRevocable(app, token, *force, "pass --force to revoke it anyway");
    // Tokens are revoked on their collection, the identifier in the body.
    auto [path, bodyKey] = kind.address("", id);
    json::value body = json::object{{bodyKey, id}};
    c.Delete(path, bodyKey.empty() ? nullptr : &body);
    app.resolver().forgetRecord(kind, "", id);
    printer->add(done(kind.singular, render::Field(token, "name"), "revoked"));
    printer->end();
  };
  return cmd;
}

}  // namespace

void checkRevocable(App& app, const Record& token, bool force, std::string_view howAnyway) {
  // As far as a listing tells: the run's secret begins with the token's prefix.
  const std::string prefix = render::Field(token, "prefix");
  if (force || prefix.empty() || !app.api().Token().starts_with(prefix)) return;
  const std::string name = render::Quote(render::Field(token, "name"));
  const std::string what = "token " + name +
                           " is the one this command authenticates with; revoking it cuts off "
                           "every run that uses it";
  if (!app.inTerminal) throw Error(what + ": " + std::string(howAnyway));
  app.errOut << render::Visible(what) << ". Revoke it? [y/N] " << std::flush;
  std::string answer;
  std::getline(app.in, answer);
  const std::string word = ToLowerASCII(TrimSpace(answer));
  if (word != "y" && word != "yes") throw Error("token " + name + " was not revoked");
}

CommandPtr tokenCommand(App& app) {
  auto cmd = std::make_unique<cli::Command>("token");
  cmd->aliases = {"tokens"};
  cmd->shortText = "Manage the access tokens this CLI authenticates with";
  cmd->longText =
      "Access tokens are the credentials command-line clients use. Mint one per machine\n"
      "or CI job so a single credential can be revoked without disturbing the others. The\n"
      "secret is shown once, when it is created; the platform stores only its hash.";
  cmd->example =
      "  # Mint a token for a CI job that expires in 90 days\n"
      "  tessarune-cli token create --name ci-runner --expires-in 90\n"
      "\n"
      "  # List the tokens of the calling account\n"
      "  tessarune-cli token list\n"
      "\n"
      "  # Revoke the CI job's token\n"
      "  tessarune-cli token revoke ci-runner";
  cmd->Add(tokenListCommand(app));
  cmd->Add(tokenCreateCommand(app));
  cmd->Add(tokenRevokeCommand(app));
  return cmd;
}

}  // namespace tr::cmd
