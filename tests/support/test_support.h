// Helpers shared by the unit and end-to-end tests.
#pragma once

#include <string>
#include <vector>

#include "base/env.h"

namespace tr::testing {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

// The outcome of one command run in-process through Execute.
struct Result {
  int status = 0;
  std::string out;
  std::string err;
};

// RunCli runs the command line (without the program name) in-process with the
// given environment and standard input.
Result RunCli(const std::vector<std::string>& args, const Env& env, const std::string& input = "");

}  // namespace tr::testing
