// The emulator program as a child process, for tests of what the executable
// does: its start-up lines, its flags, signals, kills.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"

namespace tr::testing {

// A running tessarune-emulator: its standard output is piped to Line(), its
// standard error goes to the file errPath when one is given (else it is
// dropped). env entries ("NAME=VALUE") are added to the test's environment.
// The child is killed when the object goes away.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                 const std::string& errPath = "") {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const std::string binary = EmulatorBinary();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      const int err = open(errPath.empty() ? "/dev/null" : errPath.c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err >= 0) dup2(err, 2);
      for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> argv{const_cast<char*>(binary.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(fds[1]);
    out_ = fdopen(fds[0], "r");
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_) fclose(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next line of standard output without its end, or "" at its end.
  std::string Line() {
    char buf[512];
    if (!fgets(buf, sizeof buf, out_)) return {};
    std::string s(buf);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  // The rest of standard output, to its end.
  std::string Rest() {
    std::string out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, out_)) > 0;) out.append(buf, n);
    return out;
  }
  // Sends sig and returns the exit status, or -1 when it did not exit normally.
  int Stop(int sig) {
    kill(pid_, sig);
    return Wait();
  }
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

// The port of a "listening on http://127.0.0.1:PORT" line, or 0.
inline int PortOf(const std::string& listening) {
  const auto colon = listening.rfind(':');
  if (listening.rfind("listening on ", 0) != 0 || colon == std::string::npos) return 0;
  return std::atoi(listening.c_str() + colon + 1);
}

}  // namespace tr::testing
