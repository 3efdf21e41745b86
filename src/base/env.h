// The process environment as a value, so every command can run in-process with
// an environment of the caller's choosing.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace tr {

using Env = std::map<std::string, std::string, std::less<>>;

// The value of name, or the empty text when it is unset.
inline std::string Getenv(const Env& env, std::string_view name) {
  auto it = env.find(name);
  return it == env.end() ? std::string() : it->second;
}

// The environment of the running process.
Env ProcessEnv();

}  // namespace tr
