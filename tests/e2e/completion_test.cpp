// The generated completion scripts, run by a real bash (and fish, where there
// is one) against the emulator: commands and flags from the script itself,
// names and other values from the program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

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

class ShellCompletion : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    auto r = Run({"completion", "bash"});
    ASSERT_TRUE(Succeeded(r));
    WriteFile(home->file("complete.bash"), r.out);
    // As bash calls it at a TAB: the typed words, the last one under the cursor.
    WriteFile(home->file("drive.bash"),
              "source \"$1\"\n"
              "shift\n"
              "COMP_WORDS=(\"$@\")\n"
              "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
              "COMP_LINE=\"$*\"\n"
              "COMP_POINT=${#COMP_LINE}\n"
              "__tessarune_cli_complete\n"
              "printf '%s\\n' \"${COMPREPLY[@]}\"\n");
  }

  // COMPREPLY for the words typed after the program, sorted; whatever the
  // function or the program writes to standard error shows up as well.
  std::vector<std::string> complete(const std::vector<std::string>& typed,
                                    const Env& changes = {}) {
    std::string cmd = "bash --norc --noprofile " + shellQuote(home->file("drive.bash")) + " " +
                      shellQuote(home->file("complete.bash")) + " " + shellQuote(CliBinary());
    for (const auto& w : typed) cmd += " " + shellQuote(w);
    return linesOf(cmd, changes);
  }

  // The lines a shell command prints (standard error included), sorted, run
  // with env and changes alone, the program's directory first on PATH.
  std::vector<std::string> linesOf(const std::string& command, const Env& changes = {}) {
    Env e = env;
    for (const auto& [name, value] : changes) e[name] = value;
    const std::string bin = CliBinary();
    std::string cmd =
        "env -i " + shellQuote("PATH=" + bin.substr(0, bin.rfind('/')) + ":/usr/bin:/bin");
    for (const auto& [name, value] : e) cmd += " " + shellQuote(name + "=" + value);
    cmd += " " + command + " 2>&1 </dev/null";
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
  }
};

TEST_F(ShellCompletion, OffersNamesAndValuesFromThePlatform) {
  config::Config cfg;
  cfg.Contexts = {{"default", env["TESSARUNE_SERVER"], "", "", "", false},
                  {"staging", "https://staging.example.com", "", "", "", false}};
  cfg.Save(env);
  struct Case {
    std::vector<std::string> typed;
    std::vector<std::string> offered;
  } cases[] = {
      {{"get", "applications", "-p", "sample-project", ""}, {"sample-api", "sample-web-app"}},
      {{"-p", "sample-project", "describe", "app/sample-w"}, {"app/sample-web-app"}},
      {{"delete", "--project", "sample-project", "hosts", ""}, {"sample-host"}},
      {{"build", "-p", "sample-project", "sample-a"}, {"sample-api"}},
      {{"-p", "samp"}, {"sample-project"}},
      {{"get", "app", "--project", "=", "sample"}, {"sample-project"}},
      {{"get", "app", "--project", "="}, {"sample-project"}},  // the cursor right after "="
      {{"--tenant", ""}, {"sample-tenant"}},
      {{"get", "certificates", ""}, {"web.sample.test"}},
      {{"config", "use-context", ""}, {"default", "staging"}},
      {{"get", "-o", ""}, {"json", "name", "table", "yaml"}},
      {{"get", "applic"}, {"application", "applications"}},
      {{"completion", ""}, {"bash", "fish", "zsh"}},
      {{"help", "rel"}, {"release"}},
      // What the script offers by itself.
      {{"ge"}, {"get"}},
      {{"get", "--pro"}, {"--project"}},
      {{"config", "use"}, {"use-context"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.typed));
    EXPECT_EQ(complete(c.typed), c.offered);
  }
}

TEST_F(ShellCompletion, AnUnreachablePlatformOffersNothingAndSaysNothing) {
  const Env down{{"TESSARUNE_SERVER", "http://127.0.0.1:9"}};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THAT(complete({"get", "applications", "-p", "sample-project", ""}, down), IsEmpty());
  EXPECT_THAT(complete({"-p", ""}, {{"TESSARUNE_TOKEN", "tsr_revoked"}}), IsEmpty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_THAT(complete({"get", "--proj"}, down), ElementsAre("--project"));
}

// fish is not on every machine; where it is, its own completion engine runs
// the generated script for a typed command line.
TEST_F(ShellCompletion, FishScriptAsksTheProgramToo) {
  if (std::system("command -v fish >/dev/null 2>&1") != 0) GTEST_SKIP() << "no fish here";
  auto r = Run({"completion", "fish"});
  ASSERT_TRUE(Succeeded(r));
  WriteFile(home->file("complete.fish"), r.out);
  auto fishCompletes = [&](const std::string& line) {
    return linesOf("fish --no-config -c " +
                   shellQuote("source " + home->file("complete.fish") + "; complete -C " +
                              shellQuote(line)));
  };
  EXPECT_THAT(fishCompletes("tessarune-cli get applications -p sample-project sample-"),
              ElementsAre("sample-api", "sample-web-app"));
  EXPECT_THAT(fishCompletes("tessarune-cli get --output=y"),
              ElementsAre("--output=yaml\toutput format: table, json, yaml, name"));
  EXPECT_THAT(fishCompletes("tessarune-cli completion z"), ElementsAre("zsh"));
}

}  // namespace
}  // namespace tr::testing
