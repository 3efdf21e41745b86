// The hidden prompt on a real (pseudo-)terminal: echo stays off while the
// secret is typed, also after the program was stopped and continued.
#include "base/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

namespace tr {
namespace {

bool echoOn(int tty) {
  termios t {};
  return tcgetattr(tty, &t) == 0 && (t.c_lflag & ECHO) != 0;
}

// waitForEcho: true once the terminal's echo is as wanted, within a few seconds.
bool waitForEcho(int tty, bool wanted) {
  for (int i = 0; i < 500; ++i) {
    if (echoOn(tty) == wanted) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The prompting process: in the terminal's foreground group, it reads the
// secret and writes "got:<line>" back on the terminal.
[[noreturn]] void prompt(int tty) {
  setpgid(0, 0);
  signal(SIGTTOU, SIG_IGN);
  tcsetpgrp(tty, getpgrp());
  signal(SIGTTOU, SIG_DFL);
  dup2(tty, STDIN_FILENO);
  try {
    std::ostringstream shown;
    const std::string line = ReadHiddenLine(shown, "Token: ", 100);
    const std::string got = "got:" + line + "\n";
    if (write(tty, got.data(), got.size()) < 0) _exit(3);
    _exit(line == "hunter2" ? 0 : 1);
  } catch (...) {
    _exit(2);
  }
}

// A job-control shell on the terminal named tty: starts the prompt, stops it
// as Ctrl-Z does, continues it as fg does, and reports on `report` ('R')
// once echo is off again, so the test types the secret. Its exit status is
// the prompt's, or 10 and above for the step that went wrong.
[[noreturn]] void shell(const char* ttyName, int report) {
  setsid();
  const int tty = open(ttyName, O_RDWR);
  if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0) _exit(10);
  const pid_t job = fork();
  if (job == 0) prompt(tty);
  setpgid(job, job);
  auto fail = [&](int step) {
    kill(job, SIGKILL);
    _exit(step);
  };
  if (!waitForEcho(tty, false)) fail(11);
  kill(job, SIGTSTP);
  int status = 0;
  if (waitpid(job, &status, WUNTRACED) != job || !WIFSTOPPED(status)) fail(12);
  // Stopped, the terminal is the user's again, echo included.
  if (!echoOn(tty)) fail(13);
  kill(job, SIGCONT);
  if (!waitForEcho(tty, false)) fail(14);
  if (write(report, "R", 1) != 1) fail(15);
  if (waitpid(job, &status, 0) != job || !WIFEXITED(status)) _exit(16);
  _exit(WEXITSTATUS(status));
}

TEST(ReadHiddenLine, EchoIsOffAgainAfterAStopAndContinue) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string ttyName = ptsname(master);
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    shell(ttyName.c_str(), report[1]);
  }
  close(report[1]);
  pollfd ready{report[0], POLLIN, 0};
  char said = 0;
  if (poll(&ready, 1, 10000) == 1 && read(report[0], &said, 1) == 1 && said == 'R') {
    ASSERT_EQ(write(master, "hunter2\n", 8), 8);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(report[0]);
  // Everything the terminal showed: the secret only in the prompt's own
  // "got:" line, never echoed as typed.
  std::string shown;
  char buf[256];
  pollfd more{master, POLLIN, 0};
  while (poll(&more, 1, 100) == 1) {
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    shown.append(buf, static_cast<size_t>(n));
  }
  close(master);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the step that failed (10 and above), or the prompt's status";
  EXPECT_NE(shown.find("got:hunter2"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("hunter2"), shown.find("got:hunter2") + 4) << shown;
}

}  // namespace
}  // namespace tr
