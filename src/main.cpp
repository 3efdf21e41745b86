#include <iostream>
#include <string>
#include <vector>

#include "base/env.h"
#include "cmd/app.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  tr::Env env = tr::ProcessEnv();
  return tr::cmd::Execute(args, std::cin, std::cout, std::cerr, env);
}
