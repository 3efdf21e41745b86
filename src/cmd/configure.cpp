// configure and the config group: storing contexts and inspecting the
// context file. None of these commands reads the environment's connection
// settings or the output format. Every command that changes the file does so
// through config::Update, under the file's lock.
#include <functional>
#include <filesystem>
#include <istream>
#include <memory>

#include "base/error.h"
#include "base/input.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/suggest.h"
#include "base/terminal.h"
#include "cmd/app.h"
#include "cmd/commands.h"
#include "cmd/complete.h"
#include "cmd/identity.h"
#include "config/config.h"
#include "render/render.h"

namespace tr::cmd {

namespace {

// The most standard input may hold when it carries a token.
constexpr size_t kMaxTokenInput = 4096;

constexpr std::string_view kExampleServer = "https://platform.example.com";

// readToken reads all of standard input, refusing more than kMaxTokenInput
// bytes, and trims it. A person at a terminal is asked for it on errOut and
// types it unseen, one line.
std::string readToken(std::istream& in, std::ostream& errOut) {
  if (StdinIsTerminal(in)) {
    return std::string(TrimSpace(ReadHiddenLine(errOut, "Token: ", kMaxTokenInput)));
  }
  return std::string(TrimSpace(ReadCapped(in, kMaxTokenInput)));
}

// verifyContext checks the credential just saved: the account behind it and how
// many projects it reaches.
void verifyContext(App& app, const config::Context& ctx) {
  std::ostream& out = app.out;
  const std::string& server = ctx.Settings.server;
  // A client of its own, from the values just saved, whatever flags and
  // environment would make of them; traced and timed as every client of the
  // run. A token command runs now, as a run of the context would run it.
  client::Connection settings = ctx.Settings;
  if (!ctx.TokenCommand.empty()) {
    app.tokenCommand = {ctx.Name, ctx.TokenCommand};
    app.tokenSource = "token-command";
    try {
      settings.token = app.commandToken(app.tokenCommand);
    } catch (const Error& e) {
      throw Wrap("configuration saved, but ", e);
    }
  }
  auto c = client::Client::New(settings);
  app.tuneClient(*c);
  SessionUser user;
  try {
    user = decodeSession(c->Do("GET", "/auth/session", nullptr));
  } catch (const Error& e) {
    // No answer came: nothing was rejected.
    if (Find<client::Unreachable>(e)) {
      throw Wrap("configuration saved, but the platform could not be reached: ", e);
    }
    throw Wrap("configuration saved, but the platform rejected the credential: ", e);
  }
  size_t projects = 0;
  try {
    projects = c->GetList("/projects").size();
  } catch (const Error&) {
    out << "Verified " << render::Visible(user.email) << "\n";
    return;
  }
  out << "Verified " << render::Visible(user.email) << " (" << roleText(user.platformAdmin)
      << ") with access to " << projects << " project(s) on "
      << render::Visible(render::RedactURL(server)) << "\n";
}

// suggestingContext runs find, which looks up the context name in cfg; when
// it fails and a configured context is close to name, the error carries that
// context as its suggestion.
config::Context suggestingContext(const config::Config& cfg, const std::string& name,
                                  const std::function<config::Context()>& find) {
  try {
    return find();
  } catch (const Error& e) {
    std::vector<std::vector<std::string>> names;
    for (const config::Context& c : cfg.Contexts) names.push_back({c.Name});
    throw Mistyped(e.message(), Closest(name, names));
  }
}

// absolutePath: path trimmed and made absolute against the working directory,
// without resolving links; blank stays empty.
std::string absolutePath(std::string_view typed) {
  const std::string path(TrimSpace(typed));
  if (path.empty()) return path;
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (ec) throw Error("certificate authority: " + path + ": " + ec.message());
  return abs.lexically_normal().string();
}

}  // namespace

CommandPtr configureCommand(App& app) {
  struct Flags {
    std::string contextName;
    bool use = true;
    bool verify = true;
    bool tokenStdin = false;
    std::string tokenCommand;
  };
  auto flags = std::make_shared<Flags>();

  auto cmd = std::make_unique<cli::Command>("configure");
  cmd->shortText = "Store a platform URL and access token in a context";
  cmd->longText =
      "Store a platform URL and access token in a context.\n"
      "\n"
      "Mint the token in the console: open the user menu in the top-right corner, choose\n"
      "API tokens, and create one for this machine. The secret is shown once.";
  cmd->example =
      "  # Store a platform and the token minted for this machine (asked for, not shown)\n"
      "  tessarune-cli configure --server https://platform.example.com --token-stdin\n"
      "\n"
      "  # A lab platform on host and port with a self-signed certificate, as context lab\n"
      "  tessarune-cli configure --context lab --server https://lab.example.net:8443 --token-stdin --insecure\n"
      "\n"
      "  # In scripts, pass the token on standard input: a --token value is visible to\n"
      "  # other users of the machine in the process list\n"
      "  tessarune-cli token create --name ci-runner -o json | jq -r .token \\\n"
      "    | tessarune-cli configure --server https://platform.example.com --token-stdin\n"
      "\n"
      "  # Keep the token in the desktop keyring: the context stores the command that prints it\n"
      "  tessarune-cli configure --server https://platform.example.com \\\n"
      "    --token-command 'secret-tool lookup service tessarune'";
  cmd->args = cli::Args::None();
  cmd->StringFlag("context-name", 0, &flags->contextName, "",
                  "context to create or update (default: current context or \"default\")");
  cmd->BoolFlag("use", 0, &flags->use, true, "make this the current context");
  cmd->BoolFlag("verify", 0, &flags->verify, true, "check the credential against the platform");
  cmd->BoolFlag("token-stdin", 0, &flags->tokenStdin, false,
                "read the access token from standard input");
  cmd->StringFlag("token-command", 0, &flags->tokenCommand, "",
                  "command that prints the access token, stored in place of one and run without "
                  "a shell on each run's first request");

  cmd->run = [&app, flags, self = cmd.get()](const std::vector<std::string>&) {
    app.textOnly("configure");
    std::vector<std::string> command;
    if (self->Changed("token-command")) {
      if (flags->tokenStdin || !app.opts.connection.token.empty()) {
        throw Error("pass --token-command or a token (--token, --token-stdin), not both");
      }
      try {
        command = SplitWords(flags->tokenCommand);
      } catch (const Error& e) {
        throw Wrap("--token-command: ", e);
      }
      if (command.empty()) {
        throw Error("--token-command needs a command, for example --token-command "
                    "'secret-tool lookup service tessarune'");
      }
      if (FindProgram(command.front(), Getenv(app.env, "PATH")).empty()) {
        throw Error("--token-command: " + render::Quote(command.front()) + " not found");
      }
    }
    std::string tokenInput = app.opts.connection.token;
    if (flags->tokenStdin) {
      config::Load(app.env);  // a broken file fails before anyone is asked for a token
      tokenInput = readToken(app.in, app.errOut);
    }

    std::string name;
    config::Context ctx;
    const config::Config saved = config::Update(app.env, app.clock, [&](config::Config& cfg) {
      name = !flags->contextName.empty() ? flags->contextName
                                         : first({app.opts.contextName, cfg.CurrentContext, "default"});

      // What the file holds for that name (the first entry of it), or nothing.
      config::Context existing;
      for (const auto& c : cfg.Contexts) {
        if (c.Name == name) {
          existing = c;
          break;
        }
      }

      ctx.Name = name;
      // The flags over what the file holds; insecure is never switched off
      // here, and the certificate authority is stored absolute, so the
      // context works from any working directory.
      client::Connection typed = app.opts.connection;
      typed.token = tokenInput;
      typed.certificateAuthority = absolutePath(typed.certificateAuthority);
      ctx.Settings = config::Layered(typed, existing.Settings);
      // A token or a token command: the one given replaces the other.
      ctx.TokenCommand = existing.TokenCommand;
      if (!command.empty()) {
        ctx.TokenCommand = command;
        ctx.Settings.token.clear();
      } else if (!TrimSpace(tokenInput).empty()) {
        ctx.TokenCommand.clear();
      } else if (!ctx.TokenCommand.empty() && !ctx.Settings.token.empty()) {
        throw Error("context " + render::Quote(name) +
                    " holds both a token and a token-command; pass --token-stdin or "
                    "--token-command to keep one");
      }

      if (ctx.Settings.server.empty()) {
        throw Error("--server is required, for example --server " + std::string(kExampleServer));
      }
      // An empty read keeps the stored token; with none stored, the flag was
      // given, so the message says what went wrong with it.
      if (ctx.Settings.token.empty() && flags->tokenStdin) {
        throw Error("no token read from standard input");
      }
      if (ctx.Settings.token.empty() && ctx.TokenCommand.empty()) {
        throw Error(
            "--token or --token-stdin is required; create one in the console under API tokens");
      }
      // A token no request could carry is refused before it replaces one that works.
      if (!client::SendableToken(ctx.Settings.token)) {
        throw Error(std::string(client::kUnsendableToken));
      }
      if (ctx.TokenCommand.empty() && !StartsWith(ctx.Settings.token, client::kTokenPrefix)) {
        app.errOut << "Warning: platform access tokens start with " << client::kTokenPrefix
               << "; check that the value is complete.\n";
      }

      // Refuse a URL the client could never use before anything is written.
      // The certificate authority file is read here too: one that cannot be
      // used is refused before it is stored.
      client::Client::New(ctx.Settings);
      // The client would add the API base a second time.
      if (client::EndsWithBase(ctx.Settings.server)) {
        std::string bare(TrimSpace(ctx.Settings.server));
        if (bare.back() == '/') bare.pop_back();
        bare.resize(bare.size() - std::string_view("/api/v1").size());
        throw Hinted(render::Quote(render::RedactURL(ctx.Settings.server)) +
                         " ends with /api/v1, which is added to every request",
                     "give the platform URL without it: --server " + render::RedactURL(bare));
      }

      cfg.SetContext(ctx);
      if (flags->use || cfg.CurrentContext.empty()) cfg.CurrentContext = name;
    });

    app.out << "Context " << render::Quote(name) << " saved to " << config::Path(app.env) << "\n";
    if (saved.CurrentContext == name) app.out << "Current context is now " << render::Quote(name) << "\n";
    if (!flags->verify) {
      app.out << "Verification skipped; run \"tessarune-cli whoami\" to check the credential.\n";
      return;
    }
    verifyContext(app, ctx);
  };
  return cmd;
}

CommandPtr configCommand(App& app) {
  auto cmd = std::make_unique<cli::Command>("config");
  cmd->shortText = "Inspect and edit the stored contexts";
  cmd->longText =
      "Inspect and edit the contexts stored at ~/.tessarune/config.yaml (override with "
      "TESSARUNE_CONFIG).";
  cmd->Add(configViewCommand(app));
  cmd->Add(configGetContextsCommand(app));
  cmd->Add(configUseContextCommand(app));
  cmd->Add(configCurrentContextCommand(app));
  cmd->Add(configSetCommand(app, "set-project", "project", "Set the default project of a context"));
  cmd->Add(configSetCommand(app, "set-tenant", "tenant", "Set the default tenant of a context"));
  cmd->Add(configDeleteContextCommand(app));
  return cmd;
}

CommandPtr configViewCommand(App& app) {
  auto showToken = std::make_shared<bool>(false);
  auto cmd = std::make_unique<cli::Command>("view");
  cmd->shortText = "Print the configuration file";
  cmd->args = cli::Args::None();
  cmd->BoolFlag("show-token", 0, showToken.get(), false,
                "print the full access token instead of a masked value");
  cmd->run = [&app, showToken](const std::vector<std::string>&) {
    // The table form is the file's YAML under a comment naming it.
    const render::URLs urls = *showToken ? render::URLs::Exact : render::URLs::Hidden;
    render::View view = documentView("config view", [&app, urls](const boost::json::object& doc,
                                                                  std::ostream& out) {
      out << "# " << config::Path(app.env) << "\n";
      render::Document(out, render::Format::Yaml, doc, render::KeyOrder::Declared, urls);
    });
    view.order = render::KeyOrder::Declared;
    view.urls = urls;
    auto printer = app.printer(view);
    config::Config cfg = config::Load(app.env);
    if (!*showToken) {
      // In memory only: the token masked, a password in the server URL as ***.
      for (auto& c : cfg.Contexts) {
        c.Settings.token = maskToken(c.Settings.token);
        c.Settings.server = render::RedactURL(c.Settings.server);
      }
    }
    printDocument(*printer, cfg.ToJSON());
  };
  return cmd;
}

CommandPtr configGetContextsCommand(App& app) {
  auto cmd = std::make_unique<cli::Command>("get-contexts");
  cmd->aliases = {"list-contexts"};
  cmd->shortText = "List the configured contexts";
  cmd->args = cli::Args::None();
  cmd->run = [&app](const std::vector<std::string>&) {
    // Each context is an item: {"name", "current", "server", "project",
    // "tenant"}, its server's credentials as ***; -o name prints its name.
    render::View view;
    view.command = "config get-contexts";
    view.headers = {"CURRENT", "NAME", "SERVER", "PROJECT", "TENANT"};
    view.cells = [](const boost::json::value& c, render::Cells& row) {
      row.add(render::Field(c, "current") == "yes" ? "*" : "");
      row.add(render::Field(c, "name"));
      row.add(render::Field(c, "server"));
      row.add(render::Dash(render::Field(c, "project")));
      row.add(render::Dash(render::Field(c, "tenant")));
    };
    view.headerAlone = true;
    view.name = [](const boost::json::value& c) { return render::Field(c, "name"); };
    view.order = render::KeyOrder::Declared;
    auto printer = app.printer(view);
    const config::Config cfg = config::Load(app.env);
    boost::json::array contexts;
    for (const auto& c : cfg.Contexts) {
      contexts.push_back(boost::json::object{{"name", c.Name},
                                             {"current", c.Name == cfg.CurrentContext},
                                             {"server", render::RedactURL(c.Settings.server)},
                                             {"project", c.Settings.project},
                                             {"tenant", c.Settings.tenant}});
    }
    for (const auto& c : contexts) printer->add(c);
    printer->end();
  };
  return cmd;
}

CommandPtr configUseContextCommand(App& app) {
  auto cmd = std::make_unique<cli::Command>("use-context NAME");
  cmd->shortText = "Switch the current context";
  cmd->args = cli::Args::Exact(1);
  cmd->completeArgs = completeContexts(app, 1);
  cmd->run = [&app](const std::vector<std::string>& args) {
    app.textOnly("config use-context");
    config::Context ctx;
    config::Update(app.env, app.clock, [&](config::Config& cfg) {
      ctx = suggestingContext(cfg, args[0], [&] { return cfg.GetContext(args[0]); });
      cfg.CurrentContext = ctx.Name;
    });
    app.out << "Current context is now " << render::Quote(ctx.Name) << " ("
        << render::Visible(render::RedactURL(ctx.Settings.server)) << ")\n";
  };
  return cmd;
}

CommandPtr configCurrentContextCommand(App& app) {
  auto cmd = std::make_unique<cli::Command>("current-context");
  cmd->shortText = "Print the current context name";
  cmd->args = cli::Args::None();
  cmd->run = [&app](const std::vector<std::string>&) {
    app.textOnly("config current-context");
    config::Config cfg = config::Load(app.env);
    if (cfg.CurrentContext.empty()) throw Error("no platform context configured");
    app.out << cfg.CurrentContext << "\n";
  };
  return cmd;
}

CommandPtr configSetCommand(App& app, const std::string& word, const std::string& field,
                                 const std::string& shortText) {
  auto contextName = std::make_shared<std::string>();
  auto cmd = std::make_unique<cli::Command>(word + " VALUE");
  cmd->shortText = shortText;
  cmd->args = cli::Args::Exact(1);
  cmd->StringFlag("context-name", 0, contextName.get(), "",
                  "context to edit (default: current context)");
  cmd->CompleteFlag("context-name", completeContexts(app, kAnyNumber));
  cli::CompleteFn names = field == "project" ? completeProjects(app) : completeTenants(app);
  cmd->completeArgs = [names](const std::vector<std::string>& args, const std::string& current) {
    return args.empty() ? names(args, current) : cli::Candidates{};
  };
  cmd->run = [&app, contextName, field, word](const std::vector<std::string>& args) {
    app.textOnly("config " + word);
    std::string value(TrimSpace(args[0]));
    if (value == "-") value.clear();
    config::Context ctx;
    config::Update(app.env, app.clock, [&](config::Config& cfg) {
      ctx = cfg.GetContext(first({*contextName, app.opts.contextName}));
      (field == "project" ? ctx.Settings.project : ctx.Settings.tenant) = value;
      cfg.SetContext(ctx);
    });
    app.out << "Context " << render::Quote(ctx.Name) << " " << field << " set to "
        << render::Quote(value) << "\n";
  };
  return cmd;
}

CommandPtr configDeleteContextCommand(App& app) {
  auto cmd = std::make_unique<cli::Command>("delete-context NAME");
  cmd->shortText = "Remove a context";
  cmd->args = cli::Args::Exact(1);
  cmd->completeArgs = completeContexts(app, 1);
  cmd->run = [&app](const std::vector<std::string>& args) {
    app.textOnly("config delete-context");
    // The current context removed, the mark passes on: the line says where.
    bool wasCurrent = false;
    config::Context now;  // the current context after, when it changed
    config::Update(app.env, app.clock, [&](config::Config& cfg) {
      suggestingContext(cfg, args[0], [&] {
        wasCurrent = cfg.CurrentContext == args[0];
        cfg.DeleteContext(args[0]);
        return config::Context{};
      });
      if (wasCurrent && !cfg.CurrentContext.empty()) now = cfg.GetContext(cfg.CurrentContext);
    });
    app.out << "Context " << render::Quote(args[0]) << " removed\n";
    if (!now.Name.empty()) {
      app.out << "Current context is now " << render::Quote(now.Name) << " ("
              << render::Visible(render::RedactURL(now.Settings.server)) << ")\n";
    } else if (wasCurrent) {
      app.out << "No context is current now; create one with tessarune-cli configure\n";
    }
  };
  return cmd;
}

}  // namespace tr::cmd
