// The per-run state of the program: the streams, environment, clock and
// global flags of one run, and its services, each made on first use: the
// settings, the API client, the Resolver, the output format and printing.
// The commands are free functions of it (commands.h), each family in a file
// of its own.
#pragma once

#include <boost/json.hpp>
#include <chrono>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/env.h"
#include "base/output.h"
#include "base/terminal.h"
#include "cli/cli.h"
#include "client/client.h"
#include "render/filter.h"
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
  // "TESSARUNE_TOKEN", or empty for the context (or no token at all).
  std::string tokenSource;

  // ---- services (root.cpp) ---------------------------------------------------
  Settings settings();            // reads the context file on every call
  client::Client& api();          // built on first use, then reused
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
  // useFilter compiles the --jq expression; from then on printDocument runs it.
  void useFilter(const std::string& expression);
  // printDocument: the one JSON or YAML document of a run, or with --jq the
  // filter's results over it.
  void printDocument(const boost::json::value& v,
                     render::KeyOrder order = render::KeyOrder::Sorted);
  // printEvent: one document of a stream of them (a watch): in json one
  // compact line, or with --jq the filter's results over it; in every other
  // format YAML after a "---" line.
  void printEvent(const boost::json::value& v);
  // printResult: the table format calls table(); every other format prints
  // doc as one document. The format is read first, so a bad --output fails
  // before table() or doc is used.
  void printResult(const boost::json::value& doc, const std::function<void()>& table,
                   render::KeyOrder order = render::KeyOrder::Sorted);
  // documentFormat: the format of a command that prints documents only (no
  // table, no names): JSON or YAML as asked, whenUnset when -o is not given;
  // -o table, wide or name fail with refusal. Read before anything is sent.
  render::Format documentFormat(render::Format whenUnset, const std::string& refusal);
  // confirm prints the kind/name line "singular/name verb" and flushes, so a
  // later failure never hides what was already done.
  void confirm(std::string_view singular, std::string_view name, std::string_view verb);

 private:
  std::unique_ptr<client::Client> client_;
  std::optional<render::Format> format_;
  std::unique_ptr<render::Filter> filter_;  // --jq, compiled before the command runs
  std::unique_ptr<Resolver> resolver_;
};

// printsNoDocument: the cli::Command::printsDocument of a command whose
// output is fixed text in every format.
inline bool printsNoDocument() { return false; }

// writeFields prints rows as "  label:  value", labels padded to the widest
// label of this call, "-" for an empty value.
void writeFields(std::ostream& out, const Rows& rows);

// lowerCaseKeys: whether the document of the cluster or settings record is
// written with its keys in lower case, as their YAML (and name) form has always
// been; JSON keeps the platform's key names. A new format must choose here.
inline bool lowerCaseKeys(render::Format f) {
  switch (f) {
    case render::Format::Json:
      return false;
    case render::Format::Table:
    case render::Format::Yaml:
    case render::Format::Name:
      return true;
  }
  return true;
}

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
