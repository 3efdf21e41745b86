#include <iostream>
#include <string>
#include <vector>

#include "base/descriptors.h"
#include "base/env.h"
#include "base/output.h"
#include "cmd/app.h"

int main(int argc, char** argv) {
  tr::HoldStandardDescriptors();
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  tr::Env env = tr::ProcessEnv();
  // Standard output through a buffer that can say why a write failed.
  tr::FdBuf outBuf(1);
  std::ostream out(&outBuf);
  std::cin.tie(&out);
  return tr::cmd::Execute(args, std::cin, out, std::cerr, env);
}
