// Plugins: found on the PATH, shadowed by the commands of the tree, run with
// the words after their name, told the context file and context, never given
// the token, their exit status the run's; listed in help and completion.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cmd/commands.h"
#include "command_test.h"

namespace tr::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

class PluginsTest : public CommandTest {
 protected:
  PluginsTest() {
    env["PATH"] = bin.path() + ":" + later.path() + ":/usr/bin:/bin";
    // hello writes what it was given into the home directory.
    plugin(bin, "hello",
           ": > \"$HOME/args\"; for a; do printf '%s|' \"$a\" >> \"$HOME/args\"; done\n"
           "env | grep '^TESSARUNE_' | sort > \"$HOME/env\"\n"
           "exit \"${HELLO_STATUS:-0}\"");
    plugin(bin, "get", "echo shadowed > \"$HOME/args\"");
    plugin(later, "hello", "exit 99");
    plugin(later, "zz-tool", "exit 0");
    WriteFile(configPath(), "current-context: prod\ncontexts:\n- name: prod\n  server: "
                            "https://prod.example.com\n  token: tsr_stored\n");
  }
  void plugin(const TempDir& dir, const std::string& name, const std::string& body) {
    const std::string path = dir.file("tessarune-cli-" + name);
    WriteFile(path, "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0755);
  }
  std::string given(const std::string& file) { return ReadFile(home.file(file)); }
  TempDir bin, later;
};

TEST_F(PluginsTest, RunsWithTheWordsAfterItsNameAndWithoutTheToken) {
  env["HELLO_STATUS"] = "3";
  auto r = run({"--context", "prod", "-p", "shop", "hello", "--token", "x", "-o", "json"});
  EXPECT_EQ(r.status, 3) << "the plugin's exit status is the run's";
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(given("args"), "--token|x|-o|json|");
  // TESSARUNE_TOKEN of the run is left out; the context and the flags before
  // the name are told.
  EXPECT_EQ(given("env"), "TESSARUNE_CONFIG=" + configPath() +
                              "\nTESSARUNE_CONTEXT=prod\nTESSARUNE_PROJECT=shop\n"
                              "TESSARUNE_SERVER=" + platform.url() + "\n");
  EXPECT_THAT(platform.requests(), IsEmpty());

  // Without --context, the context the run would use.
  env.erase("HELLO_STATUS");
  ASSERT_TRUE(Succeeded(run({"hello"})));
  EXPECT_THAT(given("env"), HasSubstr("TESSARUNE_CONTEXT=prod\n"));
  EXPECT_EQ(given("args"), "");
}

TEST_F(PluginsTest, CommandsOfTheTreeWin) {
  ASSERT_TRUE(Succeeded(run({"get", "--help"})));
  EXPECT_FALSE(std::filesystem::exists(home.file("args")));
  // A word that is a flag or a path names no plugin.
  for (const std::string word : {"../bin/tessarune-cli-hello", "/bin/sh"}) {
    EXPECT_TRUE(FailedWith(run({word}),
                           "unknown command \"" + word + "\" for \"tessarune-cli\""));
  }
  EXPECT_TRUE(FailedWith(run({"nothere"}), "unknown command \"nothere\" for \"tessarune-cli\""));
}

TEST_F(PluginsTest, RefusesFlagsItCannotPassOn) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--token", "tsr_x", "hello"},
       "plugins are never given the access token: leave --token out, and the plugin's own calls "
       "of tessarune-cli use the context's"},
      {{"-o", "json", "hello"}, "--output is not passed to plugin hello; give it after the "
                                "plugin's name"},
  };
  for (const auto& [args, error] : cases) {
    EXPECT_TRUE(FailedWith(run(args), error));
    EXPECT_FALSE(std::filesystem::exists(home.file("args")));
  }
}

TEST_F(PluginsTest, HelpAndCompletionListThem) {
  auto help = run({"--help"});
  ASSERT_TRUE(Succeeded(help));
  EXPECT_THAT(help.out, HasSubstr("\nPlugins:\n  hello    " + bin.file("tessarune-cli-hello") +
                                  "\n  zz-tool  " + later.file("tessarune-cli-zz-tool") + "\n"));
  EXPECT_THAT(help.out, Not(HasSubstr("tessarune-cli-get")));
  // The reference documents list the tree alone.
  cmd::App app(std::cin, std::cout, std::cerr, env);
  auto root = cmd::rootCommand(app);
  EXPECT_THAT(cli::Reference(*root), Not(HasSubstr("Plugins:")));

  auto words = run({std::string(cli::kCompleteCommand), "h"});
  ASSERT_TRUE(Succeeded(words));
  EXPECT_EQ(words.out, "hello\t" + bin.file("tessarune-cli-hello") + "\n");
  auto after = run({std::string(cli::kCompleteCommand), "hello", ""});
  EXPECT_EQ(after.out, "");
}

}  // namespace
}  // namespace tr::testing
