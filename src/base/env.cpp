/*
 * Copies environ into a map, skipping entries without '='; emplace keeps the first of duplicate
 * names.
 */
#include "base/env.h"

#include <unistd.h>  // environ

namespace tr {

Env ProcessEnv() {
  Env env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return env;
}

}  // namespace tr
