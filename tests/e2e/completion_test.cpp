// The generated completion scripts in the shells they are written for,
// against the emulator: bash and zsh on a pseudo-terminal, typed into as a
// user types, TAB pressed in their own line editors; fish through its own
// completion engine. Commands and flags come from the script itself, names
// and other values from the program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/strings.h"
#include "config/config.h"
#include "fixture.h"

namespace tr::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool have(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A program on a pseudo-terminal of 400 columns: what is typed reaches it as
// keys, what it prints is read back.
class Terminal {
 public:
  Terminal(const std::vector<std::string>& argv, const Env& env, const std::string& dir) {
    winsize size{};
    size.ws_row = 50;
    size.ws_col = 400;
    pid_ = forkpty(&fd_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      std::vector<char*> args, vars;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      std::vector<std::string> pairs;
      for (const auto& [name, value] : env) pairs.push_back(name + "=" + value);
      for (auto& p : pairs) vars.push_back(p.data());
      vars.push_back(nullptr);
      if (chdir(dir.c_str()) == 0) execve(args[0], args.data(), vars.data());
      _exit(127);
    }
    EXPECT_GT(pid_, 0) << "no pseudo-terminal";
  }
  ~Terminal() {
    if (pid_ <= 0) return;
    close(fd_);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  void type(const std::string& keys) {
    for (size_t at = 0; at < keys.size();) {
      ssize_t n = write(fd_, keys.data() + at, keys.size() - at);
      if (n <= 0) return ADD_FAILURE() << "the terminal took no more keys";
      at += static_cast<size_t>(n);
    }
  }

  // Reads until marker shows; returns what came before it. The test fails
  // when it does not show within half a minute.
  std::string readUntil(const std::string& marker) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      if (auto at = seen_.find(marker); at != std::string::npos) {
        std::string before = seen_.substr(0, at);
        seen_.erase(0, at + marker.size());
        return before;
      }
      if (std::chrono::steady_clock::now() > deadline) break;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      seen_.append(buf, static_cast<size_t>(n));
    }
    ADD_FAILURE() << "no " << marker << " on the terminal; it showed:\n" << seen_;
    seen_.clear();
    return "";
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string seen_;
};

// What one TAB did: the words of the line after it, and what the completion
// function offered (with whatever it wrote to standard error), sorted.
struct Tab {
  std::vector<std::string> line;
  std::vector<std::string> offered;
};

// The lines "TAG[text]" of a terminal's output, as the texts.
std::vector<std::string> tagged(const std::string& output, const std::string& tag) {
  std::vector<std::string> found;
  for (std::string line : Split(output, '\n')) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto open = line.find(tag + "[");
    if (open == std::string::npos || line.back() != ']') continue;
    std::string text = line.substr(open + tag.size() + 1);
    text.pop_back();
    if (!text.empty()) found.push_back(text);
  }
  return found;
}

// An interactive shell that completes tessarune-cli, typed into. Its start-up
// file (written by the caller) loads the script and defines `show`, which
// prints each of its words as "WORD[word]" and what the last TAB offered as
// "OFFERED[word]", then "END"; its prompt is kPrompt.
constexpr const char* kPrompt = "@@> ";

class Shell {
 public:
  Shell(const std::vector<std::string>& argv, const Env& env, const std::string& dir)
      : terminal_(argv, env, dir) {
    terminal_.readUntil(kPrompt);
  }

  // Types the line after the program's name, presses TAB, then runs `show`
  // in front of the line as the TAB left it.
  Tab press(const std::string& typed) {
    terminal_.type("tessarune-cli " + typed + "\t\x01show \r");
    const std::string output = terminal_.readUntil("END\r\n");
    terminal_.readUntil(kPrompt);
    Tab tab{tagged(output, "WORD"), tagged(output, "OFFERED")};
    std::sort(tab.offered.begin(), tab.offered.end());
    return tab;
  }

 private:
  Terminal terminal_;
};

class ShellCompletion : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    config::Config cfg;
    cfg.Contexts = {{"default", env["TESSARUNE_SERVER"], "", "", "", false},
                    {"prod:eu", "https://eu.example.com", "", "", "", false},
                    {"prod:us", "https://us.example.com", "", "", "", false}};
    cfg.CurrentContext = "default";
    cfg.Save(env);
    std::filesystem::create_directories(home->file("cwd"));  // no files to fall back on
  }

  std::string script(const std::string& shell) {
    auto r = Run({"completion", shell});
    EXPECT_TRUE(Succeeded(r));
    const std::string path = home->file("complete." + shell);
    WriteFile(path, r.out);
    return path;
  }

  // env alone, with changes, the program's directory first on PATH.
  Env shellEnv(const Env& changes) {
    Env e = env;
    for (const auto& [name, value] : changes) e[name] = value;
    const std::string bin = CliBinary();
    e["PATH"] = bin.substr(0, bin.rfind('/')) + ":/usr/bin:/bin";
    e["TERM"] = "dumb";
    return e;
  }

  // bash as a user has it: its completion function runs at a TAB with the
  // words, line and cursor bash gives it; a wrapper keeps what it offered.
  std::unique_ptr<Shell> bash(const Env& changes = {}) {
    WriteFile(home->file("bashrc"),
              "bind 'set enable-bracketed-paste off'\n"
              "bind 'set bell-style none'\n"
              "source " + shellQuote(script("bash")) + "\n"
              "eval \"__real$(declare -f __tessarune_cli_complete)\"\n"
              "__tessarune_cli_complete() {\n"
              "    __real__tessarune_cli_complete \"$@\" 2>\"$HOME/offered.err\"\n"
              "    printf '%s\\n' \"${COMPREPLY[@]}\" >\"$HOME/offered\"\n"
              "}\n"
              "show() {\n"
              "    local line\n"
              "    printf 'WORD[%s]\\n' \"$@\"\n"
              "    cat \"$HOME/offered\" \"$HOME/offered.err\" 2>/dev/null |\n"
              "        while IFS= read -r line; do printf 'OFFERED[%s]\\n' \"$line\"; done\n"
              "    rm -f \"$HOME/offered\" \"$HOME/offered.err\"\n"
              "    echo END\n"
              "}\n"
              "PS1='" + std::string(kPrompt) + "'\n");
    Env e = shellEnv(changes);
    e["INPUTRC"] = "/dev/null";
    return std::make_unique<Shell>(
        std::vector<std::string>{"/bin/bash", "--noprofile", "--rcfile", home->file("bashrc"),
                                 "-i"},
        e, home->file("cwd"));
  }

  // zsh with its completion system; what it offers is seen in the line.
  std::unique_ptr<Shell> zsh() {
    WriteFile(home->file(".zshrc"),
              "unset zle_bracketed_paste\n"
              "autoload -Uz compinit && compinit -u -D\n"
              "source " + shellQuote(script("zsh")) + "\n"
              "show() { printf 'WORD[%s]\\n' \"$@\"; echo END; }\n"
              "PS1='" + std::string(kPrompt) + "'\n");
    Env e = shellEnv({});
    e["ZDOTDIR"] = home->path();
    return std::make_unique<Shell>(std::vector<std::string>{"/usr/bin/zsh", "-i"}, e,
                                   home->file("cwd"));
  }

  // The words of a line typed after the program's name, the program first.
  static std::vector<std::string> words(const std::string& typed) {
    std::vector<std::string> out{"tessarune-cli"};
    for (const std::string& w : Split(typed, ' ')) {
      if (!w.empty()) out.push_back(w);
    }
    return out;
  }

  // The server and token typed on the line: completion sends a typed server
  // only a token typed beside it.
  std::string typedServer(const std::string& glue = " ") {
    return "--server" + glue + platform->URL() + " --token" + glue + platform->AdminToken();
  }
};

TEST_F(ShellCompletion, OffersNamesAndValuesFromThePlatform) {
  auto shell = bash();
  struct Case {
    std::string typed;
    std::vector<std::string> offered;
  } cases[] = {
      {"get applications -p sample-project ", {"sample-api", "sample-web-app"}},
      {"-p sample-project describe app/sample-w", {"app/sample-web-app"}},
      {"delete --project sample-project hosts ", {"sample-host"}},
      {"build -p sample-project sample-a", {"sample-api"}},
      {"-p samp", {"sample-project"}},
      {"get app --project=sample", {"sample-project"}},
      {"get app --project=", {"sample-project"}},
      {"--tenant ", {"sample-tenant"}},
      {"get certificates ", {"web.sample.test"}},
      {"config use-context ", {"default", "prod:eu", "prod:us"}},
      {"get -o ", {"json", "name", "table", "yaml"}},
      {"get applic", {"application", "applications"}},
      {"completion ", {"bash", "fish", "zsh"}},
      {"help rel", {"release"}},
      // What the script offers by itself.
      {"ge", {"get"}},
      {"get --pro", {"--project"}},
      {"config use", {"use-context"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(shell->press(c.typed).offered, c.offered);
  }
}

// bash splits words at ":" and "=": a URL, a "--flag=value" or a name with a
// colon is still one word to the script, and what bash puts in place of the
// text after the last break is all the TAB changes.
TEST_F(ShellCompletion, BashTakesAWordWithColonsOrEqualsAsOneWord) {
  auto shell = bash();
  const std::string server = typedServer(), glued = typedServer("=");
  struct Case {
    std::string typed;
    std::vector<std::string> offered;  // what replaces the text after the last break
    std::string after;                 // the line after the TAB
  } cases[] = {
      {server + " get app -p sample-project sample-w", {"sample-web-app"},
       server + " get app -p sample-project sample-web-app"},
      {"get app " + server + " -p sample-project sample-w", {"sample-web-app"},
       "get app " + server + " -p sample-project sample-web-app"},
      {"get app " + glued + " --project=sample-p", {"sample-project"},
       "get app " + glued + " --project=sample-project"},
      {server + " -p=sample-p", {"sample-project"}, server + " -p=sample-project"},
      {server + " get app -p sample-project ", {"sample-api", "sample-web-app"},
       server + " get app -p sample-project sample-"},
      {server + " g", {"get"}, server + " get"},
      {"get app --server " + platform->URL() + " --tok", {"--token"},
       "get app --server " + platform->URL() + " --token"},
      {"get --output=y", {"yaml"}, "get --output=yaml"},
      {"config use-context prod:e", {"eu"}, "config use-context prod:eu"},
      {"config use-context prod:", {"eu", "us"}, "config use-context prod:"},
      {"config use-context pr", {"prod:eu", "prod:us"}, "config use-context prod:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const Tab tab = shell->press(c.typed);
    EXPECT_EQ(tab.offered, c.offered);
    EXPECT_EQ(tab.line, words(c.after));
  }
}

TEST_F(ShellCompletion, AnUnreachablePlatformOffersNothingAndSaysNothing) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THAT(bash({{"TESSARUNE_SERVER", "http://127.0.0.1:9"}})
                  ->press("get applications -p sample-project ")
                  .offered,
              IsEmpty());
  auto revoked = bash({{"TESSARUNE_TOKEN", "tsr_revoked"}});
  EXPECT_THAT(revoked->press("-p ").offered, IsEmpty());
  EXPECT_THAT(revoked->press("get --proj").offered, ElementsAre("--project"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// zsh does not split words at ":" or "=": the same lines complete the same
// way there.
TEST_F(ShellCompletion, ZshCompletesTheSameLines) {
  if (access("/usr/bin/zsh", X_OK) != 0) GTEST_SKIP() << "no zsh here";
  auto shell = zsh();
  const std::string server = typedServer(), glued = typedServer("=");
  struct Case {
    std::string typed, after;
  } cases[] = {
      {server + " get app -p sample-project sample-w",
       server + " get app -p sample-project sample-web-app"},
      {"get app " + glued + " --project=sample-p",
       "get app " + glued + " --project=sample-project"},
      {server + " -p=sample-p", server + " -p=sample-project"},
      {server + " g", server + " get"},
      {"get app --server " + platform->URL() + " --tok",
       "get app --server " + platform->URL() + " --token"},
      {"get --output=y", "get --output=yaml"},
      {"config use-context prod:e", "config use-context prod:eu"},
      {"completion z", "completion zsh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(shell->press(c.typed).line, words(c.after));
  }
}

// fish's own completion engine runs the generated script for a typed line.
TEST_F(ShellCompletion, FishScriptAsksTheProgramToo) {
  if (!have("fish")) GTEST_SKIP() << "no fish here";
  const std::string path = script("fish");
  auto fishCompletes = [&](const std::string& typed) {
    const Env e = shellEnv({});
    std::string cmd = "env -i";
    for (const auto& [name, value] : e) cmd += " " + shellQuote(name + "=" + value);
    cmd += " fish --no-config -c " +
           shellQuote("source " + path + "; complete -C " + shellQuote("tessarune-cli " + typed)) +
           " 2>&1 </dev/null";
    std::vector<std::string> lines;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return lines;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) {
      std::string line(buf);
      if (!line.empty() && line.back() == '\n') line.pop_back();
      if (!line.empty()) lines.push_back(line);
    }
    EXPECT_EQ(pclose(p), 0);
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  const std::string server = typedServer();
  struct Case {
    std::string typed;
    std::vector<std::string> offered;
  } cases[] = {
      {"get applications -p sample-project sample-", {"sample-api", "sample-web-app"}},
      {"get --output=y", {"--output=yaml\toutput format: table, json, yaml, name"}},
      {"completion z", {"zsh"}},
      {server + " get app -p sample-project sample-w", {"sample-web-app"}},
      {"get app " + typedServer("=") + " --project=sample-p",
       {"--project=sample-project\tdefault project name or identifier (env TESSARUNE_PROJECT)"}},
      {server + " g", {"get\tList resources"}},
      {"config use-context prod:",
       {"prod:eu\thttps://eu.example.com", "prod:us\thttps://us.example.com"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(fishCompletes(c.typed), c.offered);
  }
}

}  // namespace
}  // namespace tr::testing
