// Against the emulator: a plugin that calls tessarune-cli itself without
// being given the token, and a context whose token a command prints: one
// that works, fails, hangs and prints too much.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "fixture.h"

namespace tr::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

class ExtensionsE2E : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    bin = home->path() + "/bin";
    mkdir(bin.c_str(), 0755);
    // The program itself, as a plugin finds it on the PATH.
    symlink(CliBinary().c_str(), (bin + "/tessarune-cli").c_str());
    env["PATH"] = bin + ":/usr/bin:/bin";
  }
  void script(const std::string& name, const std::string& body) {
    const std::string path = bin + "/" + name;
    WriteFile(path, "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0755);
  }
  // A user's shell: the context file holds the connection, not the environment.
  Result User(const std::vector<std::string>& args) {
    return RunWith({{"TESSARUNE_SERVER", "<unset>"}, {"TESSARUNE_TOKEN", "<unset>"}}, args);
  }
  std::string bin;
};

TEST_F(ExtensionsE2E, APluginCallsTheProgramWithTheContextNeverTheToken) {
  ASSERT_TRUE(Succeeded(Run({"configure", "--context-name", "lab", "--server", platform->URL(),
                             "--token", platform->AdminToken(), "--verify=false"})));
  // The plugin writes what it got and what its own call of the program
  // printed into the home directory (its output is the process's own).
  script("tessarune-cli-projects",
         "echo \"token:${TESSARUNE_TOKEN:-none} context:$TESSARUNE_CONTEXT args:$*\" > \"$HOME/got\"\n"
         "tessarune-cli get projects \"$@\" > \"$HOME/listed\"");
  script("tessarune-cli-whoami", "echo shadowed > \"$HOME/got\"; exit 9");
  // The run's own token is an outsider's, who sees no project; the
  // plugin's call uses the context's, an administrator's.
  auto r = RunWith({{"TESSARUNE_TOKEN", MemberToken(emulator::kSampleOutsider)},
                    {"TESSARUNE_SERVER", "<unset>"}},
                   {"--context", "lab", "projects", "-o", "name"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(ReadFile(home->path() + "/got"), "token:none context:lab args:-o name\n");
  EXPECT_EQ(ReadFile(home->path() + "/listed"),
            "project/" + std::string(emulator::kSampleProject) + "\n");

  // The built-in command wins over the plugin of its name.
  auto who = User({"--context", "lab", "whoami", "-o", "json"});
  ASSERT_TRUE(Succeeded(who));
  EXPECT_THAT(who.out, HasSubstr(emulator::kAdminEmail));
  EXPECT_EQ(ReadFile(home->path() + "/got"), "token:none context:lab args:-o name\n");
  // A plugin's exit status is the run's.
  script("tessarune-cli-fails", "exit 7");
  EXPECT_EQ(User({"fails"}).status, 7);
}

TEST_F(ExtensionsE2E, ATokenCommandThatWorksFailsHangsAndPrintsTooMuch) {
  WriteFile(home->path() + "/token", platform->AdminToken() + "\n");
  script("print-token", "cat \"$HOME/token\"");
  auto configured = User({"configure", "--server", platform->URL(), "--token-command",
                          "print-token --from-keyring"});
  ASSERT_TRUE(Succeeded(configured));
  EXPECT_THAT(configured.out, HasSubstr("Verified " + std::string(emulator::kAdminEmail)));
  EXPECT_THAT(ReadFile(ConfigPath()), ::testing::Not(HasSubstr(platform->AdminToken())));
  auto listed = User({"get", "projects", "-o", "name"});
  ASSERT_TRUE(Succeeded(listed));
  EXPECT_EQ(listed.out, "project/" + std::string(emulator::kSampleProject) + "\n");

  const std::string of = "the token command of context \"default\"";
  struct Case {
    std::string body, error;
  };
  const std::vector<Case> cases = {
      {"exit 1", of + " failed with exit status 1"},
      {"head -c 8192 /dev/zero | tr '\\0' x",
       of + " printed more than 4096 bytes; it must print the token alone, on one line"},
      // exec: the program killed at the limit is the one that holds the pipes, so no
      // sleeper outlives the test holding its output open.
      {"exec sleep 30", of + " did not finish within 10s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    script("print-token", c.body);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(FailedWith(User({"get", "projects"}), c.error));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  }
}

}  // namespace
}  // namespace tr::testing
