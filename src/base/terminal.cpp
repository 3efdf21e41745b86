#include "base/terminal.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iostream>
#include <iterator>

#include "base/error.h"
#include "base/output.h"

namespace tr {

namespace {

// The settings to put back when a signal ends or stops the program
// mid-prompt, and the ones (echo off) to put on again when it continues.
termios savedTerminal;
termios quietTerminal;
volatile sig_atomic_t quietActive = 0;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT};

extern "C" void onPromptSignal(int sig);

void handle(int sig, struct sigaction* previous) {
  struct sigaction sa {};
  sa.sa_handler = onPromptSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, previous);
}

// onPromptSignal: a signal that ends the program puts the user's settings
// back first. Ctrl-Z does too, then stops the program; SIGCONT (fg, bg, or
// after any stop, whatever the shell did to the terminal meanwhile) switches
// echo off again, so the rest of the secret is not shown.
extern "C" void onPromptSignal(int sig) {
  const int savedErrno = errno;
  if (sig == SIGCONT) {
    if (quietActive) tcsetattr(STDIN_FILENO, TCSAFLUSH, &quietTerminal);
    errno = savedErrno;
    return;
  }
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
  if (sig == SIGTSTP) {
    signal(SIGTSTP, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    raise(SIGTSTP);  // stopped here; SIGCONT's handler runs before this returns
    handle(SIGTSTP, nullptr);
    errno = savedErrno;
    return;
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

// EchoOff switches the terminal's echo off for its lifetime.
class EchoOff {
 public:
  EchoOff() {
    if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return;
    quietTerminal = savedTerminal;
    quietTerminal.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    for (size_t i = 0; i < std::size(kSignals); ++i) handle(kSignals[i], &previous_[i]);
    active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quietTerminal) == 0;
    quietActive = active_;
    if (!active_) restoreHandlers();
  }
  ~EchoOff() {
    if (!active_) return;
    quietActive = 0;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    restoreHandlers();
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  void restoreHandlers() {
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &previous_[i], nullptr);
  }
  bool active_ = false;
  struct sigaction previous_[std::size(kSignals)] {};
};

}  // namespace

bool StdinIsTerminal(const std::istream& in) {
  return &in == &std::cin && isatty(STDIN_FILENO) == 1;
}

TerminalInfo StderrTerminal(const std::ostream& err) {
  TerminalInfo t;
  if (&err != &std::cerr || isatty(STDERR_FILENO) != 1) return t;
  t.isTerminal = true;
  winsize size {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0) t.columns = size.ws_col;
  return t;
}

TerminalInfo StdoutTerminal(const std::ostream& out) {
  TerminalInfo t;
  const auto* buf = dynamic_cast<const FdBuf*>(out.rdbuf());
  const bool isStdout = &out == &std::cout || (buf && buf->fd() == STDOUT_FILENO);
  if (!isStdout || isatty(STDOUT_FILENO) != 1) return t;
  t.isTerminal = true;
  winsize size {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) t.columns = size.ws_col;
  return t;
}

std::string ReadHiddenLine(std::ostream& promptOut, std::string_view prompt, std::size_t cap) {
  std::string line;
  {
    EchoOff quiet;
    promptOut << prompt << std::flush;
    for (;;) {
      char c = 0;
      ssize_t n = read(STDIN_FILENO, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw Error("standard input: read failed");
      if (n == 0 || c == '\n') break;
      if (line.size() == cap) {
        throw Error("standard input holds more than " + std::to_string(cap) + " bytes");
      }
      line.push_back(c);
    }
  }
  promptOut << "\n" << std::flush;  // the line break typed was not shown
  return line;
}

}  // namespace tr
