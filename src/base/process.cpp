/*
 * Turns a typed command line into words, resolves a program name against a PATH value and starts
 * the program, either reading its output under a time and size limit or leaving it the terminal.
 * SplitWords and JoinWords follow the same quoting rules from opposite sides, and both program
 * lookups share the path splitting and the executable test. RunCaptured and RunInteractive launch
 * through Spawn, which resets the signal state of the new process, and both collect their child
 * with waitpid before they return. Nothing is kept between calls.
 */
#include "base/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "base/error.h"
#include "base/files.h"

namespace tr {

namespace {

// SplitWords looks these up only outside quotes. Inside double quotes it tests $ and ` separately,
// because the others are plain text there.
constexpr std::string_view kShellOnly = "|&;<>()`$";

Error needsShell(char c, std::string_view advice) {
  return Error(std::string(1, c) + " needs a shell, and the command runs without one; " +
               std::string(advice));
}

// No blank, quote, backslash or character of kShellOnly may be added here: JoinWords leaves a word
// of these characters bare, and SplitWords has to read it back unchanged.
bool plainWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
}

// stat follows symbolic links, so a link to a program counts. The regular file test is needed
// because access with X_OK also succeeds on a directory that may be searched.
bool executableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// "/bin::/usr/bin" gives "/bin" and "/usr/bin": the colons are at 4 and 5, so the second piece is
// empty and skipped. The last piece has no colon and ends at the size, 14, which moves start to 15
// and ends the loop.
std::vector<std::string> pathDirs(std::string_view path) {
  std::vector<std::string> dirs;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t colon = std::min(path.find(':', start), path.size());
    if (colon > start) dirs.emplace_back(path.substr(start, colon - start));
    start = colon + 1;
  }
  return dirs;
}

// The C forms of an argument list and an environment, alive as long as it is.
struct CStrings {
  // The pointers lead into the given strings, which must stay alive and unchanged meanwhile; start
  // therefore keeps the environment entries in a local of their own. The closing null tells
  // posix_spawn where the array ends.
  explicit CStrings(const std::vector<std::string>& texts) {
    for (const std::string& t : texts) pointers.push_back(const_cast<char*>(t.c_str()));
    pointers.push_back(nullptr);
  }
  std::vector<char*> pointers;
};

std::vector<std::string> environmentOf(const Env& env) {
  std::vector<std::string> entries;
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  return entries;
}

// Spawn starts program with the signals a shell would leave it: the
// dispositions of Ctrl-C, Ctrl-\ and a closed pipe at their defaults, and
// nothing blocked.
class Spawn {
 public:
  Spawn() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    // Ignored signals stay ignored across an exec, and RunInteractive ignores SIGINT and SIGQUIT
    // before it starts the program. Without this set the program would inherit that and not react
    // to Ctrl-C.
    for (int s : {SIGINT, SIGQUIT, SIGPIPE, SIGTERM}) sigaddset(&defaults, s);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    // The signal set and the mask take effect only when their flags are set here.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~Spawn() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  Spawn(const Spawn&) = delete;
  Spawn& operator=(const Spawn&) = delete;

  pid_t start(const std::string& program, const std::vector<std::string>& argv, const Env& env) {
    const std::vector<std::string> entries = environmentOf(env);
    CStrings args(argv), environment(entries);
    pid_t pid = -1;
    // program is used as a path, with no search of PATH. posix_spawn returns the error number
    // instead of setting errno, so err is what explains a failure.
    const int err = posix_spawn(&pid, program.c_str(), &actions, &attributes, args.pointers.data(),
                                environment.pointers.data());
    if (err != 0) throw Error("cannot run " + program + ": " + SystemReason(err));
    return pid;
  }

  // Open to callers so that RunCaptured can add its redirections before start. Left empty, as in
  // RunInteractive, the child keeps this process's standard streams.
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
};

// reap waits for pid to end, through EINTR.
int reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

std::vector<std::string> SplitWords(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  // Kept apart from word so that '' counts as an empty word. Quoted and bare pieces that touch
  // form one word: a'b c'"d" becomes "ab cd".
  bool inWord = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
      continue;
    }
    if (c == '~' && !inWord) throw needsShell(c, "give the full path");
    inWord = true;
    if (c == '\\') {
      if (++i == line.size()) throw Error("a \\ at the end escapes nothing");
      word += line[i];
    } else if (c == '\'') {
      const std::size_t end = line.find('\'', i + 1);
      if (end == std::string_view::npos) throw Error("an unclosed ' quote");
      word.append(line.substr(i + 1, end - i - 1));
      // Leaves i on the closing quote, which the loop's own increment then steps over.
      i = end;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i == line.size()) throw Error("an unclosed \" quote");
        const char q = line[i];
        if (q == '"') break;
        if (q == '$' || q == '`') throw needsShell(q, "write the value itself, or quote it with '");
        // A backslash before any other character is kept as text, so "\$" in double quotes still
        // reaches the refusal of $ on the next round.
        if (q == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
          word += line[++i];
        } else {
          word += q;
        }
      }
    } else if (kShellOnly.find(c) != std::string_view::npos) {
      throw needsShell(c, "put what needs one in a script, or quote it with '");
    } else {
      word += c;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

std::string JoinWords(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& w : words) {
    // An empty first word has already put '' into line, so an empty line means that no word came
    // before.
    if (!line.empty()) line += ' ';
    const bool plain =
        !w.empty() && w.front() != '~' && std::all_of(w.begin(), w.end(), plainWordChar);
    if (plain) {
      line += w;
      continue;
    }
    line += '\'';
    // A single quote cannot stand inside single quotes, so the quoting is closed, an escaped quote
    // added and the quoting opened again: it's becomes 'it'\''s'.
    for (char c : w) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += '\'';
  }
  return line;
}

std::string FindProgram(std::string_view name, std::string_view path) {
  if (name.empty()) return "";
  // Returned without a look at the file; one that cannot be run shows up when it is started.
  if (name.find('/') != std::string_view::npos) return std::string(name);
  for (const std::string& dir : pathDirs(path)) {
    std::string candidate = dir + "/" + std::string(name);
    if (executableFile(candidate)) return candidate;
  }
  return "";
}

std::vector<std::pair<std::string, std::string>> ProgramsNamed(std::string_view prefix,
                                                               std::string_view path) {
  std::map<std::string, std::string> found;
  for (const std::string& dir : pathDirs(path)) {
    DIR* d = opendir(dir.c_str());
    // A directory that cannot be opened is passed over, so a stale PATH entry does not hide the
    // others.
    if (!d) continue;
    while (const dirent* e = readdir(d)) {
      const std::string_view name(e->d_name);
      // A name equal to the prefix is skipped too, as nothing would be left to call it by.
      if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) continue;
      const std::string rest(name.substr(prefix.size()));
      if (found.count(rest)) continue;
      std::string file = dir + "/" + std::string(name);
      // Only executable files are recorded, so a plain file in an earlier directory does not hide
      // a program of the same name in a later one.
      if (executableFile(file)) found.emplace(rest, std::move(file));
    }
    closedir(d);
  }
  return {found.begin(), found.end()};
}

Captured RunCaptured(const std::string& program, const std::vector<std::string>& argv,
                     const Env& env, std::chrono::milliseconds limit, std::size_t most) {
  using Steady = std::chrono::steady_clock;
  int fds[2];
  // Both ends close themselves in the started program; only the copy made on descriptor 1 stays
  // open there.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    throw Error("cannot run " + program + ": " + SystemReason(errno));
  }
  Spawn spawn;
  posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&spawn.actions, fds[1], 1);
  pid_t pid = -1;
  try {
    pid = spawn.start(program, argv, env);
  } catch (...) {
    close(fds[0]);
    close(fds[1]);
    throw;
  }
  // As long as this process held a write end, read would not report the end of the output.
  close(fds[1]);

  Captured result;
  const auto deadline = Steady::now() + limit;
  bool exited = false;
  int status = 0;
  // The early way out. The child is killed and reaped only if it has not been collected yet,
  // because its pid may belong to another process afterwards.
  auto stop = [&](Captured::End end) {
    close(fds[0]);
    if (!exited) {
      kill(pid, SIGKILL);
      reap(pid);
    }
    result.end = end;
    return result;
  };
  char buf[4096];
  for (;;) {
    if (!exited && waitpid(pid, &status, WNOHANG) == pid) exited = true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
    if (left <= 0) return stop(Captured::End::TimedOut);
    // Once the program has ended, only what is already written is read: a
    // child it left behind may hold the pipe open for as long as it likes.
    pollfd p{fds[0], POLLIN, 0};
    // Waits at most 20 ms at a time, or less near the deadline, so that the program's end is
    // noticed even while the pipe stays open and silent.
    const int ready = poll(&p, 1, exited ? 0 : static_cast<int>(std::min<long long>(left, 20)));
    if (ready < 0 && errno != EINTR) return stop(Captured::End::TimedOut);
    if (ready <= 0) {
      if (exited) break;
      continue;
    }
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.output.append(buf, static_cast<std::size_t>(n));
    // Exactly most bytes are still accepted. With most at 10 and 12 bytes read, the output is cut
    // to 10 and the result is TooLong.
    if (result.output.size() > most) {
      result.output.resize(most);
      return stop(Captured::End::TooLong);
    }
  }
  close(fds[0]);
  // A program can close its output and run on. waitpid takes no time limit, so it is asked every 5
  // ms until the same deadline.
  while (!exited) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      exited = true;
      break;
    }
    if (Steady::now() >= deadline) {
      kill(pid, SIGKILL);
      reap(pid);
      result.end = Captured::End::TimedOut;
      return result;
    }
    usleep(5000);
  }
  if (WIFSIGNALED(status)) {
    result.end = Captured::End::Signalled;
    result.status = WTERMSIG(status);
  } else {
    result.status = WEXITSTATUS(status);
  }
  return result;
}

int RunInteractive(const std::string& program, const std::vector<std::string>& argv,
                   const Env& env) {
  Spawn spawn;
  // Ignored before the start: a Ctrl-C meant for the program must not end
  // this process in between.
  struct sigaction ignore {}, savedInt {}, savedQuit {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &savedInt);
  sigaction(SIGQUIT, &ignore, &savedQuit);
  // Needed on both ways out, or this process would go on ignoring Ctrl-C after a failed start.
  auto restore = [&] {
    sigaction(SIGINT, &savedInt, nullptr);
    sigaction(SIGQUIT, &savedQuit, nullptr);
  };
  int status = 0;
  try {
    status = reap(spawn.start(program, argv, env));
  } catch (...) {
    restore();
    throw;
  }
  restore();
  // The shell convention: a program ended by signal 9 returns 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace tr
