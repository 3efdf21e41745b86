#include <unistd.h>

#include <cstdio>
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
  const int status = tr::cmd::Execute(args, std::cin, out, std::cerr, env);
  // What the run wrote has gone out, its files are closed and its errors
  // were reported. The process ends here, without tearing down the libraries
  // it loaded (freeing their memory, closing what the system closes anyway),
  // which cost every run about a millisecond. Under the address sanitizer it
  // returns, so the leak check at exit still runs.
  out.flush();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  return status;
#else
  _exit(status);
#endif
}
