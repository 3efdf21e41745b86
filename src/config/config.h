// The context file: named contexts (platform URL, token, default project and
// tenant, TLS switch, private certificate authority) in one YAML file.
#pragma once

#include <boost/json.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/env.h"
#include "client/client.h"

namespace tr::config {

// A setting of the connection: what a context may hold under key, and what a
// run takes from the global flag --key, else from its environment variable,
// else from the context. The context file, the layering of a run's settings,
// the global flags, the manual and the environment of plugins all read these
// rows; a new setting is a member of client::Connection and a row.
struct Setting {
  std::string_view key;       // the context's key and the global flag's name
  char shortName;             // the flag's one-letter form, or 0
  std::string_view variable;  // the environment variable
  std::string_view help;      // the flag's help
  std::string_view manual;    // the variable's entry in the manual
  // Where the setting lives: a text (set when not blank) or a switch (set
  // when on, so no source can switch it off again).
  std::string client::Connection::*text = nullptr;
  bool client::Connection::*on = nullptr;
  // Written to the context file even when empty.
  bool alwaysWritten = false;
};
// The rows, in the order the context file and the manual list them.
std::span<const Setting> Settings();

// Layered: the settings of over that are set, the others from under (texts
// trimmed). A run layers its flags over the environment over the context;
// configure layers its flags over the context it replaces.
client::Connection Layered(const client::Connection& over, const client::Connection& under);

struct Context {
  std::string Name;
  // The stored settings, one key for each of Settings() (the certificate
  // authority as an absolute path). Keys are written only when set, except
  // server.
  client::Connection Settings;
  // token-command: the words of a command that prints the access token, run
  // without a shell in place of a stored token; written only when set. A
  // context holds a token or a token command, never both.
  std::vector<std::string> TokenCommand = {};
};

struct Config {
  std::string APIVersion = "tessarune/v1";
  std::string Kind = "Config";
  std::string CurrentContext;
  std::vector<Context> Contexts;

  // GetContext: a copy of the context a name means. An empty name means the
  // current context, or the only one when there is no current context. Throws
  // "context %q is not configured" or "no platform context configured".
  Context GetContext(std::string_view name) const;
  // SetContext replaces the first context of that name in place, or appends.
  void SetContext(const Context& c);
  // DeleteContext removes the first context of that name; throws
  // "context %q is not configured". A removed current context passes the
  // current mark to the first remaining one.
  void DeleteContext(std::string_view name);

  // The file's content as a record with its keys in file order (for printing).
  boost::json::object ToJSON() const;
  // Text: the file's content as Save writes it (YAML, keys in file order).
  // A value that is not UTF-8 cannot be written as it is and is refused:
  // "context %q: token is not UTF-8 text" (the value is never shown).
  std::string Text() const;

  // Save writes the whole file atomically (temporary file, flush, rename);
  // a new file gets mode 0600, an existing one keeps its mode, owner and
  // group; its directory is created 0700. An existing file this process may
  // not open for writing is refused and left as it was. The temporary file is
  // 0600 while it is written, and leftovers of its name pattern from a save
  // killed half-way are removed first. Runs that may overlap save through
  // Update, which holds the lock.
  void Save(const Env& env) const;
};

// The largest context file Load reads.
inline constexpr std::size_t kMaxFileSize = 4 << 20;
// How long Update waits for another run to release the file.
inline constexpr std::chrono::seconds kLockWait{10};

// Path: $TESSARUNE_CONFIG (trimmed) or ~/.tessarune/config.yaml.
std::string Path(const Env& env);

// Load reads the file; a missing file (and the empty device /dev/null) is an
// empty Config. Anything else that is not a regular file, and a file over
// kMaxFileSize, is refused without reading it. Throws "%s: %w" (path, reader
// error) for bad YAML; errors about the content give the line, the column and
// what was expected, never the content itself.
Config Load(const Env& env);

// Parse reads the content of a context file; the same as Load without the
// file: an empty or null document is an empty Config, and an absent apiVersion
// or kind takes its default. Errors give the line, the column and what was
// expected, never the content itself. Throws tr::Error.
Config Parse(std::string_view content);

// Update is the one road by which commands change the file: it takes an
// advisory lock (flock on the sibling file "<file>.lock", next to the file a
// link points to; empty, mode 0644, never removed), waiting at most kLockWait
// through clock, then loads the file, lets change edit it and saves it, and
// releases the lock. An error from change leaves the file as it was. Returns
// the saved Config.
Config Update(const Env& env, const Clock& clock, const std::function<void(Config&)>& change);

}  // namespace tr::config
