// The per-run state of the program: the streams, environment, clock and
// global flags of one run, and its services, each made on first use: the
// settings, the API client, the Resolver, the output format and printing.
// The commands are free functions of it (commands.h), each family in a file
// of its own.
#pragma once

#include <boost/json.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/env.h"
#include "base/output.h"
#include "base/terminal.h"
#include "cli/cli.h"
#include "client/client.h"
#include "render/filter.h"
#include "render/printer.h"
#include "render/render.h"
#include "resource/kinds.h"
#include "resource/record.h"
#include "resource/resolver.h"

namespace tr::cmd {

// The raw values of the global flags, exactly as typed.
struct Options {
  std::string contextName;  // --context
  // --server, --token, --project/-p, --tenant, --insecure, --certificate-authority
  client::Connection connection;
  std::string output;       // --output / -o
  std::string jq;           // --jq
  bool verbose = false;     // -v / --verbose
  // --request-timeout; checked (and TESSARUNE_REQUEST_TIMEOUT read) when a
  // client is made.
  std::chrono::nanoseconds requestTimeout{client::kRequestTimeout};
};

// The effective connection settings: flag, then environment, then context.
using Settings = client::Connection;

using CommandPtr = std::unique_ptr<cli::Command>;

// The commands wire flags and output to the domain (src/resource), whose
// names they use as their own.
using namespace tr::resource;

class App {
  // What errOut writes reaches the stream the run was given with the access
  // token of every client of the run masked (tuneClient tells it of each):
  // no line the program writes there (an error that echoes the token, a
  // hint, a warning, a phase) shows the secret.
  MaskBuf errMask_;
  std::ostream errMasked_;

 public:
  App(std::istream& in, std::ostream& out, std::ostream& errOut, const Env& env,
      Clock clock = Clock::Real());

  Options opts;
  std::istream& in;
  std::ostream& out;
  std::ostream& errOut;
  const Env& env;
  Clock clock;  // every wait reads and sleeps through this
  TerminalInfo errTerminal;  // what errOut is connected to; tests may set it
  // The command the words of the run picked (cli::Run), before its flags
  // are read; null until then.
  const cli::Command* command = nullptr;
  TerminalInfo outTerminal;  // what out is connected to; tests may set it
  bool inTerminal = false;   // in is a terminal a person answers at; tests may set it
  // The exit status of a run that ends without an error (diff: 1 when
  // something would change).
  int status = 0;

  // Where the token of the last settings() came from: "--token",
  // "TESSARUNE_TOKEN", "token-command" (tokenCommand holds it), or empty for
  // the context (or no token at all).
  std::string tokenSource;
  // A context's command that prints the access token: the context and the
  // command's words.
  struct TokenCommand {
    std::string context;
    std::vector<std::string> words;
    bool operator==(const TokenCommand&) const = default;
  };
  // The token command of the last settings() (no words when its token comes
  // from elsewhere), and how long it may take.
  TokenCommand tokenCommand;
  std::chrono::milliseconds tokenCommandLimit{kTokenCommandLimit};
  static constexpr std::chrono::milliseconds kTokenCommandLimit{10'000};
  // The most a token command may print: the token, one line.
  static constexpr std::size_t kMaxCommandToken = 4096;

  // ---- services (root.cpp) ---------------------------------------------------
  // settings reads the context file on every call. A context that holds
  // both a token and a token command is refused. When the token is to come
  // from the context's token command, the token is empty and tokenCommand
  // says which: api() runs it.
  Settings settings();
  // api: built on first use, then reused; a token command runs then.
  client::Client& api();
  // commandToken: the token that command prints, run once a run (at most
  // tokenCommandLimit, its output kMaxCommandToken bytes, one line; it
  // reads nothing) and then kept in memory. Throws one line naming the
  // context when it cannot run, fails, takes too long, or prints nothing,
  // more, or what a header cannot carry; never what it printed.
  std::string commandToken(const TokenCommand& command);
  // tuneClient gives a client of this run its request time-out (the flag,
  // else TESSARUNE_REQUEST_TIMEOUT, else kRequestTimeout) and its trace (on
  // with --verbose or TESSARUNE_DEBUG=1, with bodies for
  // TESSARUNE_DEBUG=body) to errOut. A bad value of either fails here, before
  // the client sends anything. api() does it; a command that makes a client
  // of its own calls it.
  void tuneClient(client::Client& c);
  // The run's lookups and their caches; reaches the client only when a
  // lookup needs it.
  Resolver& resolver();
  // --output, parsed once per run; with --jq, json (another format is refused).
  render::Format outputFormat();
  // useFilter compiles the --jq expression; from then on printers run it.
  void useFilter(const std::string& expression);
  // printer: the printer of view in the run's format: -o, else
  // view.preferred (json with --jq). Made before the command sends anything
  // it prints the result of, so a format the view cannot show costs no
  // request (render::MakePrinter's refusals).
  std::unique_ptr<render::Printer> printer(const render::View& view, render::Options options = {});
  // textOnly refuses every format but the table for a command that prints
  // text alone (command: its name as help gives it), before it does anything.
  void textOnly(const std::string& command);

 private:
  std::unique_ptr<client::Client> client_;
  std::optional<render::Format> format_;
  std::unique_ptr<render::Filter> filter_;  // --jq, compiled before the command runs
  std::unique_ptr<Resolver> resolver_;
  std::optional<std::pair<TokenCommand, std::string>> commandToken_;
};

// doneView: the view of a command that prints what it did to records, one
// confirmation (done) each: "kind/name verb" lines in a table, kind/name
// lines with -o name, and with documents the record of each in json and
// yaml (without, those are refused).
render::View doneView(const std::string& command, bool documents);
// done: the confirmation "singular/name verb", with the record it is about
// (a document for doneView's json and yaml).
render::Item done(std::string_view singular, std::string_view name, std::string_view verb,
                  const boost::json::value* document = nullptr);

// FieldFlags: fields of what a command sends ("spec.port", "expiresInDays"),
// each with the flag that sets it ("--port", "--expires-in"). A field is a
// dotted path or a key with a capital letter, which the words of a sentence
// are not.
using FieldFlags = std::vector<std::pair<std::string, std::string>>;
// flagFields: the fields cmd's own flags set: for each flag the field of its
// name in camel case under spec, and bare when it has a capital
// (--branch-regex: spec.branchRegex and branchRegex), then more, the fields
// a flag sets under another name.
FieldFlags flagFields(const cli::Command& cmd, FieldFlags more = {});
// namingFlags runs fn. An error out of it whose text names fields of fields,
// each as a whole word, names their flags instead ("spec.port must be ..."
// reads "--port must be ..."), with the error itself as its cause, so that
// what it is (the platform's answer, a name not found) can still be found.
void namingFlags(const FieldFlags& fields, const std::function<void()>& fn);

// documentView: the view of a command that prints one document (a record
// it read, a report): table writes its table form; json and yaml print the
// document itself.
render::View documentView(std::string command,
                          std::function<void(const boost::json::object&, std::ostream&)> table);
// printDocument prints doc through printer, as its one item.
void printDocument(render::Printer& printer, const boost::json::value& doc);

// writeFields prints rows as "  label:  value", labels padded to the widest
// label of this call, "-" for an empty value.
void writeFields(std::ostream& out, const Rows& rows);

// envBool: the variable trimmed is exactly 1, t, T, TRUE, true or True.
bool envBool(const Env& env, std::string_view name);

// Execute runs one command line (without the program name) and returns the
// exit status: App::status on success (0 unless the command set it), the
// failing command's failureStatus (1 unless it set it) after printing
// "Error: ..." on err, 130 after printing the message of a wait that Ctrl-C
// ended.
int Execute(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
            std::ostream& err, const Env& env, Clock clock = Clock::Real());

// The program's version text.
const char* Version();

}  // namespace tr::cmd
