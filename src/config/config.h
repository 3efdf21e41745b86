// The context file: named contexts (platform URL, token, default project and
// tenant, TLS switch) in one YAML file.
#pragma once

#include <boost/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.h"

namespace tr::config {

struct Context {
  std::string Name;
  std::string Server;
  std::string Token;
  std::string Project;
  std::string Tenant;
  bool Insecure = false;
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

  // Save writes the whole file atomically (temporary file, flush, rename);
  // a new file gets mode 0600, an existing one keeps its mode; its directory
  // is created 0700.
  void Save(const Env& env) const;
};

// Path: $TESSARUNE_CONFIG (trimmed) or ~/.tessarune/config.yaml.
std::string Path(const Env& env);

// Load reads the file; a missing file is an empty Config. Throws
// "%s: %w" (path, reader error) for bad YAML.
Config Load(const Env& env);

}  // namespace tr::config
