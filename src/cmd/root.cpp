// The shell of the program: the entry point, the root command with the global
// flags, the effective connection settings and the version command.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <exception>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/interrupt.h"
#include "base/process.h"
#include "base/output.h"
#include "base/strings.h"
#include "base/suggest.h"
#include "client/secrets.h"
#include "cmd/app.h"
#include "cmd/commands.h"
#include "cmd/complete.h"
#include "config/config.h"

#ifndef TESSARUNE_VERSION
// Fallback for a build that defines no TESSARUNE_VERSION of its own; Version() returns whichever
// value is in force, and both forms of the version command print it.
#define TESSARUNE_VERSION "0.1.0"
#endif

namespace tr::cmd {

namespace {

constexpr const char* kRootLong =
    "tessarune-cli manages the TessaRune Container Platform: projects, applications,\n"
    "repositories, secrets, hosts, builds, releases, tenants, accounts, certificates,\n"
    "DNS zones, pod flavors, and observability.\n"
    "\n"
    "Configuration is a context file at ~/.tessarune/config.yaml. Create the first\n"
    "context with \"tessarune-cli configure\" and an access token minted in the console\n"
    "under API tokens. Every value can also come from the environment\n"
    "(TESSARUNE_SERVER, TESSARUNE_TOKEN, TESSARUNE_PROJECT) for CI runs.";

constexpr const char* kRootExample =
    "  # Point tessarune-cli at a platform with a token minted in the console (asked for)\n"
    "  tessarune-cli configure --server https://platform.example.com --token-stdin\n"
    "\n"
    "  # See what the credential reaches\n"
    "  tessarune-cli whoami\n"
    "  tessarune-cli get projects\n"
    "  tessarune-cli get applications -p sample-project\n"
    "\n"
    "  # Ship a change: build and wait, then approve the new release\n"
    "  tessarune-cli build sample-web-app -p sample-project --wait\n"
    "  tessarune-cli release approve --project sample-project --latest";

constexpr const char* kUntrustedHint =
    "Hint: the platform's certificate is not trusted. For a private certificate authority pass "
    "--certificate-authority FILE; use --insecure on evaluation platforms only.";

// The fallback among the four token hints: it is chosen when tokenSource is empty, which means the
// token came from the context's stored value or there was none, so running configure again does
// help.
constexpr const char* kUnauthorizedHint =
    "Hint: the access token is missing, expired, or revoked. Mint a new one in the console "
    "under API tokens, then run tessarune-cli configure again.";

// The same advice when the token came from the flag or the environment,
// where storing a new token with configure would change nothing.
constexpr const char* kUnauthorizedFlagHint =
    "Hint: the access token is missing, expired, or revoked. It was given with --token: pass a "
    "new one, minted in the console under API tokens.";

constexpr const char* kUnauthorizedEnvHint =
    "Hint: the access token is missing, expired, or revoked. It comes from TESSARUNE_TOKEN, "
    "which overrides the context: set it to a new one, minted in the console under API tokens, "
    "or unset it to use the context's token.";

constexpr const char* kWebPageHint =
    "Hint: the server answered with a web page, not the platform's API; check --server (the "
    "platform URL without /api/v1)";

constexpr const char* kDoubledBaseHint =
    "Hint: the platform URL must not end with /api/v1, which is added to every request; give "
    "the server without it (--server, TESSARUNE_SERVER, or tessarune-cli configure --server)";

constexpr const char* kNoTlsHint = "Hint: the server does not speak TLS on this port; try http://";

constexpr const char* kExpectsTlsHint = "Hint: the server may expect TLS; try https://";

// The same advice when the token came from a context's token command.
std::string unauthorizedCommandHint(const App::TokenCommand& command) {
  // The context name and the words come from the user's file, so they are quoted or made visible
  // before they reach the terminal. The words are shown so that the user can tell which program
  // has to hand out the new token.
  return "Hint: the access token is missing, expired, or revoked. It came from the token command "
         "of context " + render::Quote(command.context) + " (" +
         render::Visible(JoinWords(command.words)) +
         "): store a new one, minted in the console under API tokens, where that command reads it.";
}

// hints: the advice lines that follow the error line of e, in order.
std::vector<std::string> hints(const tr::Error& e, const App* app) {
  // The tests are independent of each other, apart from the doubled-base and web-page pair, so one
  // error can gather several lines. app is null when the failure came before the App was built.
  std::vector<std::string> lines;
  if (client::Unauthorized(e)) {
    const std::string from = app ? app->tokenSource : std::string();
    // A null app leaves from empty and ends at the last branch, so app is dereferenced for its
    // token command only when it exists. The strings compared here are the ones App::settings()
    // stores in tokenSource; change both together.
    lines.emplace_back(from == "--token"           ? kUnauthorizedFlagHint
                       : from == "TESSARUNE_TOKEN" ? kUnauthorizedEnvHint
                       : from == "token-command"   ? unauthorizedCommandHint(app->tokenCommand)
                                                   : kUnauthorizedHint);
  }
  // A Mistyped error may carry an empty suggestion, when no known name was close enough; it then
  // adds no line.
  if (auto* typo = tr::Find<Mistyped>(e); typo && !typo->suggestion().empty()) {
    lines.push_back("Did you mean " + render::Visible(typo->suggestion()) + "?");
  }
  if (tr::Find<client::UntrustedCertificate>(e)) lines.emplace_back(kUntrustedHint);
  if (auto* scheme = tr::Find<client::WrongScheme>(e)) {
    lines.emplace_back(scheme->ExpectsTls ? kExpectsTlsHint : kNoTlsHint);
  }
  // Tested before the web page, so an error that is both gets the more exact advice and not two
  // hints about the same URL.
  if (client::DoubledBase(e)) {
    lines.emplace_back(kDoubledBaseHint);
  } else if (auto* api = tr::Find<client::ApiError>(e); api && api->WebPage) {
    lines.emplace_back(kWebPageHint);
  }
  if (auto* hinted = tr::Find<Hinted>(e)) {
    lines.push_back("Hint: " + render::Visible(hinted->hint()));
  }
  return lines;
}

}  // namespace

const char* Version() { return TESSARUNE_VERSION; }

// The value is trimmed and compared with a fixed list, so " true " is on, while "yes", "on" and an
// empty value are off without an error. A caller that must refuse unknown words has to check for
// them itself, as tuneClient does for TESSARUNE_DEBUG.
bool envBool(const Env& environment, std::string_view name) {
  const std::string value(TrimSpace(Getenv(environment, name)));
  for (const char* yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (value == yes) return true;
  }
  return false;
}

// errOut is a stream over errMask_, which passes on to the buffer of the stream given. Whatever is
// written through errOut is therefore masked once tuneClient has registered the token; writing to
// the original stream would go round the mask. The terminal checks take the original streams,
// because errOut's own buffer is the mask. Copying the flags carries unitbuf over, which makes the
// stream flush after each write.
App::App(std::istream& input, std::ostream& output, std::ostream& errors, const Env& environment,
         Clock waits)
    : errMask_(errors.rdbuf()),
      errMasked_(&errMask_),
      in(input),
      out(output),
      errOut(errMasked_),
      env(environment),
      clock(std::move(waits)),
      errTerminal(StderrTerminal(errors)),
      outTerminal(StdoutTerminal(output)),
      inTerminal(StdinIsTerminal(input)) {
  // Standard error writes each message out at once, as the stream given did.
  errMasked_.flags(errors.flags());
}

// Builds the whole command tree. Flags write straight into app.opts and the run functions hold app
// by reference, so app must outlive the command returned.
CommandPtr rootCommand(App& app) {
  auto root = std::make_unique<cli::Command>("tessarune-cli");
  root->shortText = "Manage a TessaRune Container Platform from the terminal";
  root->longText = kRootLong;
  root->example = kRootExample;

  // Completion offers one word per command until a prefix is typed.
  root->offerAliases = false;
  // The variables: the context's, then one for each connection setting, then
  // the rest.
  std::vector<std::pair<std::string, std::string>> variables = {
      {"TESSARUNE_CONFIG", "The context file to read and write instead of "
                           "~/.tessarune/config.yaml."},
      {"TESSARUNE_CONTEXT", "The context to use instead of the current one (--context)."}};
  // The settings table drives three places: the manual's variables here, the global flags below,
  // and the environment lookup in App::settings(). A row added to the table appears in all three.
  for (const config::Setting& s : config::Settings()) {
    variables.emplace_back(s.variable, s.manual);
  }
  variables.insert(
      variables.end(),
      {{"TESSARUNE_REQUEST_TIMEOUT",
        "The longest one request may take, as a duration such as 30s or 2m; 60s when unset "
        "(--request-timeout)."},
       {"TESSARUNE_DEBUG",
        "1: print a line for each request on standard error (--verbose); body: add the "
        "request and answer bodies, secrets masked."},
       {"HTTPS_PROXY, HTTP_PROXY, NO_PROXY",
        "The proxy to reach the platform through, and the hosts reached directly."},
       {"VISUAL, EDITOR",
        "The editor edit opens a record in, with any words after it (VISUAL first; vi when "
        "neither is set)."},
       {"TMPDIR", "Where edit writes the file it opens (/tmp when unset)."},
       {"PATH",
        "Where plugins (tessarune-cli-NAME, run as tessarune-cli NAME), the editor and token "
        "commands are found."}});
  // The variable list is moved into the ENVIRONMENT section, so it has to be complete before this
  // point.
  root->manSections = {
      {"EXIT STATUS",
       "",
       {{"0", "The command did what was asked."},
        {"1", "The command failed; the reason is on standard error in a line that starts "
              "with \"Error: \", sometimes followed by a hint."},
        {"130", "Ctrl-C ended a wait (build --wait, logs --follow, wait)."},
        {"other", "A plugin ran: its exit status is the run's."}}},
      {"ENVIRONMENT",
       "A flag given on the command line wins over its variable, and a variable wins "
       "over the context.",
       std::move(variables)},
      {"FILES",
       "",
       {{"~/.tessarune/config.yaml",
         "The contexts: platform URL, access token, default project and tenant of each, and "
         "which one is current. Written with mode 0600; TESSARUNE_CONFIG names another file. "
         "In place of token, a context may hold token-command: the words of a command that "
         "prints the token (configure --token-command), run without a shell on the first "
         "request of a run, with 10 seconds to print one line of at most 4096 bytes."},
        {"~/.tessarune/config.yaml.lock",
         "The lock that commands changing the context file hold while they write it; next to "
         "the context file, empty, and never removed."}}},
  };

  root->StringFlag("context", 0, &app.opts.contextName, "",
                   "configuration context to use (default: current-context)", true);
  // text and on are pointers to members of the connection: a row with text becomes a string flag,
  // a row with on becomes a switch, and the parsed value lands in that member of
  // app.opts.connection. Both start out empty or false, which lets the environment and the context
  // fill them later.
  for (const config::Setting& s : config::Settings()) {
    const std::string flag(s.key), help(s.help);
    if (s.text) root->StringFlag(flag, s.shortName, &(app.opts.connection.*s.text), "", help, true);
    if (s.on) root->BoolFlag(flag, s.shortName, &(app.opts.connection.*s.on), false, help, true);
  }
  root->StringFlag("output", 'o', &app.opts.output, "", "output format: " + render::FormatNames(),
                   true);
  root->CompleteFlag("context", completeContexts(app, kAnyNumber));
  root->CompleteFlag("project", completeProjects(app));
  root->CompleteFlag("tenant", completeTenants(app));
  root->CompleteFlag("output", completeFormats());
  root->BoolFlag("verbose", 'v', &app.opts.verbose, false,
                 "print a line for each request on standard error (env TESSARUNE_DEBUG)", true);
  // The default is written into opts even when the flag is not typed, so the value alone cannot
  // tell whether the user chose it; tuneClient asks Changed() for that.
  root->DurationFlag("request-timeout", 0, &app.opts.requestTimeout,
                     std::chrono::duration_cast<std::chrono::nanoseconds>(client::kRequestTimeout),
                     "the longest one request may take (env TESSARUNE_REQUEST_TIMEOUT)", true);
  root->StringFlag("jq", 0, &app.opts.jq, "",
                   "filter the JSON output with a jq expression (implies -o json)", true);
  // --jq is compiled and its pairing with --output checked before the
  // command sends anything; a command that prints no document refuses it
  // when it makes its printer, before it sends anything either.
  root->beforeRun = [&app, given = root.get()](const std::vector<std::string>&) {
    // The root pointer captured here stays valid because the function is stored in that same
    // command. Without --jq nothing is checked this early.
    if (!given->Changed("jq")) return;
    app.useFilter(app.opts.jq);
    // Called for its check, not its result: it throws when --output names a format other than
    // JSON. The format it settles on is cached, and printer() uses that one later.
    app.outputFormat();
  };

  // The subcommands, in this order:
  //   version, configure, config, whoami, cluster, stats, get, describe, explain,
  //   create, apply, diff, export, edit, delete, build, logs, release, wait, token,
  //   settings, api.
  // Each command family adds its constructor call at its place below.
  root->Add(versionCommand(app));
  root->Add(configureCommand(app));
  root->Add(configCommand(app));
  root->Add(whoamiCommand(app));
  root->Add(clusterCommand(app));
  root->Add(statsCommand(app));
  root->Add(getCommand(app));
  root->Add(describeCommand(app));
  root->Add(explainCommand(app));
  root->Add(createCommand(app));
  root->Add(applyCommand(app));
  root->Add(diffCommand(app));
  root->Add(exportCommand(app));
  root->Add(editCommand(app));
  root->Add(deleteCommand(app));
  root->Add(buildCommand(app));
  root->Add(logsCommand(app));
  root->Add(releaseCommand(app));
  root->Add(waitCommand(app));
  root->Add(tokenCommand(app));
  root->Add(settingsCommand(app));
  root->Add(apiCommand(app));
  // Comes last, so the root already holds the built-in commands when the plugins are added to it.
  addPlugins(app, *root);
  return root;
}

CommandPtr versionCommand(App& app) {
  auto c = std::make_unique<cli::Command>("version");
  c->shortText = "Print the client version";
  c->args = cli::Args::None();
  // The flag keeps a raw pointer to this bool, and the run function shares its ownership, so the
  // value lives as long as the command that reads it.
  auto shortOnly = std::make_shared<bool>(false);
  c->BoolFlag("short", 0, shortOnly.get(), false, "print only the version number");
  c->run = [&app, shortOnly](const std::vector<std::string>&) {
    if (*shortOnly) {
      // Checked before the number is written, so that a format this bare line cannot honour fails
      // with nothing printed.
      app.textOnly("version --short");
      app.out << Version() << "\n";
      return;
    }
    // The document: {"version", "server", "project"}, the last two when set.
    render::View view = documentView("version", [](const boost::json::object& v, std::ostream& out) {
      out << "tessarune-cli version " << render::Field(v, "version") << "\n";
      if (const std::string server = render::Field(v, "server"); !server.empty()) {
        out << render::Visible("server: " + server) << "\n";
      }
      if (const std::string project = render::Field(v, "project"); !project.empty()) {
        out << render::Visible("default project: " + project) << "\n";
      }
    });
    view.order = render::KeyOrder::Declared;
    // Made outside the try block: an unusable --output must fail the command, whereas unreadable
    // settings below are tolerated.
    auto printer = app.printer(view);
    boost::json::object doc{{"version", Version()}};
    try {
      // Reads the context file and the environment only. api() is not called, so this command
      // sends no request and does not run a token command.
      const Settings s = app.settings();
      // Redacted before it enters the document, so the text form and the structured formats show
      // the same redacted URL.
      if (!s.server.empty()) doc["server"] = render::RedactURL(s.server);
      if (!s.project.empty()) doc["project"] = s.project;
    } catch (const std::exception&) {
      // Without a readable context the version alone is the answer.
    }
    printDocument(*printer, doc);
  };
  return c;
}

// Merges flags, environment and context into the effective connection. It also records tokenSource
// and tokenCommand, which api() and hints() read afterwards. With --server A, TESSARUNE_SERVER=B
// and a context that holds C, the result is A; without the flag it is B. The token command is
// noted here but not run.
Settings App::settings() {
  const config::Config cfg = config::Load(env);
  config::Context ctx;
  // A name given by flag or variable must exist, and a wrong one is an error. Without a name the
  // current context is tried, and its absence is accepted, since flags and variables may supply
  // everything needed.
  const std::string name = first({opts.contextName, Getenv(env, "TESSARUNE_CONTEXT")});
  if (!name.empty()) {
    try {
      ctx = cfg.GetContext(name);
    } catch (const tr::Error& e) {
      std::vector<std::vector<std::string>> names;
      // Each context name goes in as a list of its own, the shape Closest takes. The original
      // message is kept, and hints() turns the suggestion into a "Did you mean" line.
      for (const config::Context& c : cfg.Contexts) names.push_back({c.Name});
      throw Mistyped(e.message(), Closest(name, names));
    }
  } else if (!cfg.Contexts.empty()) {
    // No current context among several, or a current mark that names no
    // context: no context values apply, and that is not an error here.
    try {
      ctx = cfg.GetContext("");
    } catch (const tr::Error&) {
      ctx = config::Context{};
    }
  }

  client::Connection fromEnv;
  for (const config::Setting& s : config::Settings()) {
    if (s.text) fromEnv.*s.text = Getenv(env, s.variable);
    if (s.on) fromEnv.*s.on = envBool(env, s.variable);
  }
  // Checked before the token sources are weighed, so a context holding both is refused even when
  // --token or TESSARUNE_TOKEN would have supplied the token.
  if (!ctx.TokenCommand.empty() && !TrimSpace(ctx.Settings.token).empty()) {
    throw Error("context " + render::Quote(ctx.Name) +
                " holds both a token and a token-command; keep one: run tessarune-cli configure "
                "--context-name " +
                render::Quote(ctx.Name) + " with --token-stdin or --token-command");
  }
  // settings() can run more than once on the same App, so the result of an earlier call must not
  // survive when the token now comes from elsewhere.
  tokenCommand = {};
  // Follows the precedence of the layers merged below: flag, variable, context. Values made of
  // blanks count as not given. It stays empty for a token stored in the context and for no token
  // at all.
  tokenSource = !TrimSpace(opts.connection.token).empty() ? "--token"
                : !TrimSpace(fromEnv.token).empty()       ? "TESSARUNE_TOKEN"
                : !ctx.TokenCommand.empty()               ? "token-command"
                                                          : "";
  if (tokenSource == "token-command") tokenCommand = {ctx.Name, ctx.TokenCommand};
  // The inner call puts the flags over the environment, the outer one puts that result over the
  // context; swapping the arguments would reverse the precedence that the manual promises.
  return config::Layered(config::Layered(opts.connection, fromEnv), ctx.Settings);
}

// Builds the client on first use and hands out the same one afterwards, so commands that never
// call it need no server or token. Everything that can fail happens before client_ is assigned:
// after an exception the next call starts again and cannot return a client without its time-out or
// mask.
client::Client& App::api() {
  if (!client_) {
    Settings s = settings();
    // A platform URL first: without one the client refuses to be made,
    // and the command need not run.
    if (!tokenCommand.words.empty() && !TrimSpace(s.server).empty()) {
      // Replaces nothing the user gave: tokenCommand is filled only when the flag, the variable
      // and the context's stored token are all blank.
      s.token = commandToken(tokenCommand);
    }
    auto c = client::Client::New(s);
    tuneClient(*c);
    client_ = std::move(c);
  }
  return *client_;
}

// Runs the command and turns its output into one token, or throws an error that names the context.
// A token that passed the checks is cached with its command, so a second call for the same context
// and words does not run the program again; failures are not cached. The word list must not be
// empty, which api() makes sure of.
std::string App::commandToken(const TokenCommand& command) {
  if (commandToken_ && commandToken_->first == command) return commandToken_->second;
  const std::string of = "the token command of context " + render::Quote(command.context);
  // The program is looked up in the PATH of the App's own environment. No shell is involved, so
  // pipes, quotes or $NAME among the words reach the program as plain text.
  const std::string program = FindProgram(command.words.front(), Getenv(env, "PATH"));
  if (program.empty()) {
    throw Error("cannot run " + of + ": " + render::Quote(command.words.front()) + " not found");
  }
  // A line break may end the line; one byte more than that tells a longer one.
  Captured run;
  try {
    // The three spare bytes, with the manual's limit of 4096: a full token plus "\r\n" takes 4098
    // bytes and still fits in the 4099 captured, so a legal line is not mistaken for one that was
    // cut off.
    run = RunCaptured(program, command.words, env, tokenCommandLimit, kMaxCommandToken + 3);
  } catch (const Error& e) {
    throw Error(of + ": " + e.message());
  }
  std::string token = std::move(run.output);
  // Removes one line ending and no more: "abc\r\n" becomes "abc", while "abc\n\n" becomes "abc\n"
  // and is refused below as more than one line.
  if (token.ends_with("\n")) token.pop_back();
  if (token.ends_with("\r")) token.pop_back();
  const auto limit = std::chrono::duration_cast<std::chrono::nanoseconds>(tokenCommandLimit);
  // How the program ended is judged before what it printed, because output from a failed or killed
  // run is no token. status is a signal number or an exit status, depending on end.
  switch (run.end) {
    case Captured::End::TimedOut:
      throw Error(of + " did not finish within " + render::FormatDuration(limit));
    case Captured::End::Signalled:
      throw Error(of + " was ended by signal " + std::to_string(run.status));
    case Captured::End::Exited:
      if (run.status != 0) {
        throw Error(of + " failed with exit status " + std::to_string(run.status));
      }
      break;
    // Leaves the switch without an error, so that cut-off output and output just over the limit
    // share the message below.
    case Captured::End::TooLong:
      break;
  }
  const std::string one = "; it must print the token alone, on one line";
  // The size test is still needed when the capture was complete: 4097 bytes and a line feed fit in
  // the buffer, yet exceed a limit of 4096.
  if (run.end == Captured::End::TooLong || token.size() > kMaxCommandToken) {
    throw Error(of + " printed more than " + std::to_string(kMaxCommandToken) + " bytes" + one);
  }
  if (token.find('\n') != std::string::npos) throw Error(of + " printed more than one line" + one);
  // Trimmed only after the line check, so blanks around the token are forgiven but a second line
  // is not. Output of blanks alone ends up empty and is reported as no token.
  token = std::string(TrimSpace(token));
  if (token.empty()) throw Error(of + " printed no token");
  if (!client::SendableToken(token)) {
    // Like the checks above, it describes the problem without quoting the output, which could put
    // a secret on the screen.
    throw Error(of + " printed a token that cannot be sent in a header" + one);
  }
  commandToken_.emplace(command, token);
  return token;
}

// Applies the time-out and the tracing to a new client and registers its token with the mask.
// api() calls it before handing the client out.
void App::tuneClient(client::Client& c) {
  std::chrono::nanoseconds timeout = opts.requestTimeout;
  std::string from = "--request-timeout";
  // --request-timeout is declared on the root, so the walk climbs from the running command to the
  // top to ask whether it was typed. With no command set, root stays null and the variable is
  // considered.
  const cli::Command* root = command;
  while (root && root->Parent()) root = root->Parent();
  // Asks whether the flag was typed instead of comparing values: --request-timeout 60s equals the
  // default, yet must still win over the variable.
  if (!root || !root->Changed("request-timeout")) {
    if (const std::string text(TrimSpace(Getenv(env, "TESSARUNE_REQUEST_TIMEOUT")));
        !text.empty()) {
      // Set before parsing, so that a malformed value and the range check below both name the
      // variable and not the flag.
      from = "TESSARUNE_REQUEST_TIMEOUT";
      try {
        timeout = render::ParseDuration(text);
      } catch (const tr::Error& e) {
        throw Wrap(from + ": ", e);
      }
    }
  }
  // Must precede the rounding: 300 microseconds becomes 1 millisecond, but minus 300 microseconds
  // would round up to 0 and no longer look negative.
  if (timeout <= std::chrono::nanoseconds::zero()) {
    throw Error(from + " must be longer than zero, not " + render::FormatDuration(timeout));
  }
  // Rounded up: a time-out below a millisecond is not none.
  c.TimeOutAfter(std::chrono::ceil<std::chrono::milliseconds>(timeout));

  const std::string debug(TrimSpace(Getenv(env, "TESSARUNE_DEBUG")));
  bool bodies = false;
  bool lines = opts.verbose;
  // "body" is tested first because envBool does not know the word. "0" and "false" merely add
  // nothing, so --verbose still prints its lines with them; another word such as "2" is refused
  // instead of being taken as off.
  if (debug == "body") {
    lines = bodies = true;
  } else if (envBool(env, "TESSARUNE_DEBUG")) {
    lines = true;
  } else if (!debug.empty() && debug != "0" && debug != "false") {
    throw Error("TESSARUNE_DEBUG must be 1 (a line for each request) or body (the bodies too), "
                "not " + render::Quote(debug));
  }
  if (lines) c.TraceTo(&errOut, bodies);
  // The trace above writes to errOut, so the token has to be registered before the client is used;
  // from then on the mask text stands in for it there.
  errMask_.Hide(c.Token(), client::kMask);
}

// Called from the root's beforeRun, so the filter exists before a command makes its printer. The
// filter is also told whether standard output is a terminal.
void App::useFilter(const std::string& expression) {
  filter_ = render::Filter::Compile(expression);
  filter_->ToTerminal(outTerminal.isTerminal);
}

Resolver& App::resolver() {
  // Receives a function instead of a client, so making the resolver does not itself load settings
  // or run a token command; that waits until it asks for the client.
  if (!resolver_) resolver_ = std::make_unique<Resolver>([this]() -> client::Client& { return api(); });
  return *resolver_;
}

// Decides the format once and caches it, so it must not be called before the flags are parsed.
// --jq alone gives JSON, --jq with -o json is accepted, and --jq with another format throws. An
// unknown format name is left to Parse, which runs first.
render::Format App::outputFormat() {
  if (!format_) {
    render::Format f = render::Parse(opts.output);
    if (!opts.jq.empty()) {
      if (TrimSpace(opts.output).empty()) {
        f = render::Format::Json;
      } else if (f != render::Format::Json) {
        throw Error("--jq filters JSON output; use -o json or leave -o out");
      }
    }
    format_ = f;
  }
  return *format_;
}

std::unique_ptr<render::Printer> App::printer(const render::View& view,
                                             render::Options options) {
  // The view's preferred format applies only when neither --output nor --jq was given; a filter
  // goes through outputFormat(), which answers JSON. Without --jq the filter handed on is null.
  const render::Format f =
      TrimSpace(opts.output).empty() && !filter_ ? view.preferred : outputFormat();
  return render::MakePrinter(f, view, options, out, errOut, filter_.get());
}

render::View doneView(const std::string& command, bool documents) {
  render::View view;
  view.command = command;
  view.own = true;
  view.documents = documents;
  view.single = true;
  return view;
}

// For "project", "demo" and "deleted" the row reads "project/demo deleted" and the label is
// "project/demo".
render::Item done(std::string_view singular, std::string_view name, std::string_view verb,
                  const boost::json::value* document) {
  std::string label(singular);
  label.append("/").append(name);
  return render::Item{document, {label + " " + std::string(verb)}, label};
}

// Derives the record field that each flag stands for, so that namingFlags can phrase an error in
// the words the user typed. --display-name yields "displayName", listed as "spec.displayName" and
// as "displayName", both mapped to --display-name.
FieldFlags flagFields(const cli::Command& cmd, FieldFlags more) {
  FieldFlags fields;
  for (const auto& flag : cmd.Flags()) {
    if (flag->name == "help") continue;
    std::string field;
    for (std::size_t i = 0; i < flag->name.size(); ++i) {
      // A hyphen is dropped and the letter after it raised; a trailing hyphen has no letter to
      // raise and is kept. The cast matters because toupper is undefined for negative char values.
      if (flag->name[i] == '-' && i + 1 < flag->name.size()) {
        field += static_cast<char>(std::toupper(static_cast<unsigned char>(flag->name[++i])));
      } else {
        field += flag->name[i];
      }
    }
    fields.emplace_back("spec." + field, "--" + flag->name);
    // The bare form is added only when it differs from the flag name. A one-word field such as
    // "image" could be an ordinary word in a message, so it is replaced only as "spec.image".
    if (field != flag->name) fields.emplace_back(std::move(field), "--" + flag->name);
  }
  fields.insert(fields.end(), more.begin(), more.end());
  return fields;
}

namespace {

bool wordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// withFlags: text with every field of fields that it names as a whole word
// replaced by its flag.
std::string withFlags(std::string text, const FieldFlags& fields) {
  for (const auto& [field, flag] : fields) {
    for (std::size_t at = text.find(field); at != std::string::npos; at = text.find(field, at)) {
      const std::size_t end = at + field.size();
      // The dot keeps "displayName" from matching inside "spec.displayName" or a longer path. The
      // hyphen keeps a later field from matching inside a flag already put in, such as "name"
      // within --display-name.
      const bool opens = at == 0 || !(wordChar(text[at - 1]) || text[at - 1] == '.' ||
                                      text[at - 1] == '-');
      // A dot after it goes on with the path, unless the sentence ends there.
      const bool closes = end == text.size() ||
                          !(wordChar(text[end]) ||
                            (text[end] == '.' && end + 1 < text.size() && wordChar(text[end + 1])));
      if (opens && closes) {
        text.replace(at, field.size(), flag);
        // Continues behind the inserted flag; searching from the same place could find the field
        // again inside its own replacement.
        at += flag.size();
      } else {
        at = end;
      }
    }
  }
  return text;
}

}  // namespace

// Runs fn and rewords a tr::Error whose message names one of the fields. Exceptions of other types
// pass through.
void namingFlags(const FieldFlags& fields, const std::function<void()>& fn) {
  try {
    fn();
  } catch (const tr::Error& e) {
    std::string text = withFlags(e.message(), fields);
    // A bare throw passes on the original object with its full type. Only a changed message needs
    // a new error, and that one carries a clone of the old, so the details of the failure are not
    // lost.
    if (text == e.message()) throw;
    throw tr::Error(std::move(text), e.clone());
  }
}

render::View documentView(std::string command,
                          std::function<void(const boost::json::object&, std::ostream&)> table) {
  render::View view;
  view.command = std::move(command);
  view.single = true;
  // A value that is not an object reaches the table as an empty one, so table functions need no
  // type check. The empty object is static because the table receives it by reference.
  view.text = [table = std::move(table)](const boost::json::value& v, std::ostream& out) {
    static const boost::json::object none;
    table(v.is_object() ? v.get_object() : none, out);
  };
  return view;
}

void printDocument(render::Printer& printer, const boost::json::value& doc) {
  printer.add(doc);
  printer.end();
}

// Makes a printer and discards it: the call matters only for the exception raised when the chosen
// output needs a document. The text function is therefore empty.
void App::textOnly(const std::string& command) {
  render::View view;
  view.command = command;
  view.documents = false;
  view.text = [](const boost::json::value&, std::ostream&) {};
  printer(view);
}

// Runs one command line from start to finish and turns each outcome into an exit status: the App's
// status on success, the interrupt status after Ctrl-C, otherwise the failure status of the
// command that ran. Exceptions thrown in the try block end here.
int Execute(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
            std::ostream& errors, const Env& env, Clock clock) {
  // Declared here so that the command that failed can still be asked for
  // its failure status.
  std::unique_ptr<App> app;
  // Declared after app and so destroyed before it, which the tree needs because its flags and
  // functions refer to the App.
  CommandPtr root;
  // Once there is a run, its lines go where its own do, the token masked.
  auto errOut = [&]() -> std::ostream& { return app ? app->errOut : errors; };
  // The one error line: control characters shown as escapes, line feeds kept,
  // and the whole message even when it holds a NUL.
  auto fail = [&](std::string_view text) {
    // Flushed first, so that output already produced appears before the error when both streams go
    // to one terminal.
    out.flush();
    errOut() << "Error: " << render::Visible(text, true) << "\n";
  };
  try {
    app = std::make_unique<App>(in, out, errors, env, std::move(clock));
    root = rootCommand(*app);
    // Records the chosen command in app->command as it goes; tuneClient and the final return both
    // depend on that.
    cli::Run(*root, args, out, app->errOut, &app->command);
    // Checked after the run, so that output which could not be written counts as a failure and
    // does not return the success status.
    CheckOutput(out);
    return app->status;
  } catch (const Interrupted& e) {
    // Ctrl-C ended a wait: the message starts on a line of its own, after
    // the ^C that the terminal echoed.
    out.flush();
    errOut() << "\n" << render::Visible(e.what()) << "\n";
    return kInterruptedStatus;
  } catch (const WriteError& e) {
    // A reader that went away (a closed pipe) is no news to the user.
    if (e.code != EPIPE) fail(e.message());
  } catch (const tr::Error& e) {
    fail(e.message());
    for (const std::string& line : hints(e, app.get())) errOut() << line << "\n";
  } catch (const std::exception& e) {
    fail(e.what());
  } catch (...) {
    fail("unexpected failure");
  }
  // Reached from each handler except the one for interrupts, including a closed pipe, which prints
  // nothing but still does not count as success. Without a chosen command the status is 1.
  return app && app->command ? app->command->failureStatus : 1;
}

}  // namespace tr::cmd
