// edit against a scripted platform with a scripted editor: what the file
// holds, what is sent once it is saved, a file left alone or emptied, one
// that is broken and then fixed, a refusal given up on, and what is refused
// before anything is fetched.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "command_test.h"

namespace tr::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

const std::string kWeb =
    R"([{"id":"a1","name":"web","status":{"phase":"Running"},)"
    R"("spec":{"repositoryID":"r1","port":8080,"replicas":2}}])";

class EditTest : public ProjectTest {
 protected:
  EditTest() {
    env["PATH"] = "/usr/bin:/bin";
    env["TMPDIR"] = home.path();
    env["EDITOR"] = home.file("editor");
    platform.json(shopPath("applications"), kWeb);
    platform.json(shopPath("repositories"), R"([{"id":"r1","name":"src"}])");
    platform.on("PUT", shopPath("applications/a1"), 200, R"({"id":"a1","name":"web"})");
    // The editor keeps its arguments, a copy of each file it is given (its
    // last argument: seen-N.yaml) and its mode, then runs round-N.sh on it,
    // N counting from 1; without one it leaves the file alone.
    WriteFile(home.file("editor"),
              "#!/bin/sh\n"
              "echo \"$*\" > \"$(dirname \"$0\")/args\"\n"
              "for f; do :; done\n"
              "cd \"$(dirname \"$0\")\"\n"
              "n=$(($(cat rounds 2>/dev/null || echo 0) + 1)); echo $n > rounds\n"
              "cp \"$f\" seen-$n.yaml; stat -c %a \"$f\" > mode; echo \"$f\" > path\n"
              "[ -f round-$n.sh ] || exit 0\n"
              "exec sh round-$n.sh \"$f\"\n");
    chmod(home.file("editor").c_str(), 0755);
  }
  // round: what the editor does to the file the n-th time ("$1" is the file).
  void round(int n, const std::string& script) {
    WriteFile(home.file("round-" + std::to_string(n) + ".sh"), script + "\n");
  }
  std::string seen(int n) { return ReadFile(home.file("seen-" + std::to_string(n) + ".yaml")); }
  std::string filePath() {
    std::string p = ReadFile(home.file("path"));
    return p.substr(0, p.size() - 1);
  }
  std::vector<std::string> writes() {
    std::vector<std::string> out;
    for (const std::string& line : sent()) {
      if (!line.starts_with("GET ")) out.push_back(line);
    }
    return out;
  }
};

TEST_F(EditTest, TheSavedFileIsAppliedAndRemoved) {
  round(1, "sed -i 's/replicas: 2/replicas: 3/' \"$1\"");
  auto r = run({"edit", "application/web"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out, "application/web configured\n");
  EXPECT_EQ(seen(1),
            "# Edit the record below; it is applied when you save the file and quit. To change\n"
            "# nothing, quit without saving, or empty the file. Lines starting with # are left "
            "out.\n"
            "apiVersion: tessarune/v1\nkind: Application\nmetadata:\n    name: web\nspec:\n"
            "    repository: src\n    port: 8080\n    replicas: 2\n");
  EXPECT_EQ(ReadFile(home.file("mode")), "600\n");
  EXPECT_THAT(filePath(), StartsWith(home.file("tessarune-edit-application-web-")));
  EXPECT_FALSE(std::filesystem::exists(filePath()));
  EXPECT_EQ(writes(), (std::vector<std::string>{
                          "PUT " + shopPath("applications/a1") +
                          R"( {"name":"web","spec":{"repositoryID":"r1","port":8080,"replicas":3}})"}));

  // The other formats print the platform's answer, as apply does.
  std::filesystem::remove(home.file("rounds"));
  auto json = run({"edit", "application", "web", "-o", "json"});
  ASSERT_TRUE(Succeeded(json));
  EXPECT_EQ(boost::json::parse(json.out), boost::json::parse(R"({"id":"a1","name":"web"})"));
}

TEST_F(EditTest, AFileLeftAloneOrEmptiedChangesNothing) {
  for (const std::string& script : {std::string("true"), std::string(": > \"$1\""),
                                    std::string("sed -i 's/^[a-z]/# &/; s/^ /# /' \"$1\"")}) {
    SCOPED_TRACE(script);
    std::filesystem::remove(home.file("rounds"));
    round(1, script);
    platform.clear();
    auto r = run({"edit", "application/web"});
    ASSERT_TRUE(Succeeded(r));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "edit cancelled, no changes made\n");
    EXPECT_THAT(writes(), IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(filePath()));
  }
}

TEST_F(EditTest, ABrokenFileOpensAgainWithTheErrorAndIsAppliedOnceFixed) {
  round(1, "sed -i 's/replicas: 2/replicas: [3/' \"$1\"");
  round(2, "sed -i 's/replicas: \\[3/replicas: 4/' \"$1\"");
  auto r = run({"edit", "application/web"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out, "application/web configured\n");
  // The error stands at the top, the edits below it as they were left.
  EXPECT_THAT(seen(2), HasSubstr("out.\n# Error: line 11, column 1: end of sequence flow not found\n"));
  EXPECT_THAT(seen(2), HasSubstr("\napiVersion: tessarune/v1\n"));
  EXPECT_THAT(seen(2), HasSubstr("    replicas: [3\n"));
  ASSERT_EQ(writes().size(), 1u);
  EXPECT_THAT(writes().front(), HasSubstr(R"("replicas":4)"));
}

TEST_F(EditTest, ARefusalGivenUpOnKeepsTheFile) {
  platform.on("PUT", shopPath("applications/a1"), 400,
              R"({"error":"spec.port must be a whole number between 1 and 65535"})");
  round(1, "sed -i 's/port: 8080/port: 99999/' \"$1\"");
  auto r = run({"edit", "application/web"});
  // The second time the user quits without saving.
  const std::string kept = filePath();
  EXPECT_TRUE(FailedWith(r, "spec.port must be a whole number between 1 and 65535; the edit is "
                            "not applied, and your edits are kept in " + kept));
  EXPECT_THAT(seen(2), HasSubstr("# Error: spec.port must be a whole number between 1 and 65535\n"));
  EXPECT_EQ(ReadFile(kept), seen(2));
  EXPECT_EQ(writes().size(), 1u) << "one write, refused";
  std::filesystem::remove(kept);
}

TEST_F(EditTest, TheRecordItOpenedIsTheOneWritten) {
  struct Case {
    std::string script, error;
  };
  const std::vector<Case> cases = {
      {"sed -i 's/name: web/name: web2/' \"$1\"",
       "metadata.name must stay web: edit changes the record it opened; to copy it, use export "
       "and apply"},
      {"sed -i 's/kind: Application/kind: Repository/' \"$1\"",
       "kind must stay Application: edit changes the record it opened"},
      {"printf -- '---\\nkind: Host\\nmetadata: {name: x}\\n' >> \"$1\"",
       "the file holds 2 documents; edit applies the one it opened"},
      {"sed -i 's/    name: web/    name: web\\n    project: Équipe/' \"$1\"",
       "metadata.project must stay shop: edit changes the record it opened"},
      {"sed -i 's/repository: src/repository: scr/' \"$1\"",
       "repository \"scr\" not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    std::filesystem::remove(home.file("rounds"));
    round(1, c.script);
    platform.clear();
    auto r = run({"edit", "application/web"});
    EXPECT_THAT(r.err, StartsWith("Error: " + c.error + "; the edit is not applied"));
    EXPECT_THAT(seen(2), HasSubstr("# Error: " + c.error + "\n"));
    EXPECT_THAT(writes(), IsEmpty());
    std::filesystem::remove(filePath());
  }
  EXPECT_THAT(seen(2), HasSubstr("# Did you mean \"src\"?\n"));
}

TEST_F(EditTest, SecretValuesAreNamedNeverWritten) {
  platform.json(shopPath("secrets"),
                R"([{"id":"s1","name":"db","spec":{"type":"line","confidential":true,)"
                R"("keys":["PASSWORD","USER"]},"values":{"PASSWORD":"hunter2"}}])");
  platform.on("PUT", shopPath("secrets/s1"), 200, "{}");
  round(1, "printf 'data:\\n    USER: app\\n' >> \"$1\"");
  auto r = run({"edit", "secret/db"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_THAT(seen(1), HasSubstr("out.\n# Not in the file, as the platform never returns it: "
                                 "data: the values of PASSWORD, USER\napiVersion:"));
  EXPECT_THAT(seen(1), ::testing::Not(HasSubstr("hunter2")));
  EXPECT_THAT(r.err, HasSubstr("Warning: secret/db: data leaves out PASSWORD"));
  ASSERT_EQ(writes().size(), 1u);
  EXPECT_THAT(writes().front(), HasSubstr(R"("values":{"USER":"app"})"));
}

TEST_F(EditTest, RefusesBeforeAnythingIsFetched) {
  struct Case {
    std::vector<std::string> args;
    Env changes;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"edit", "build/web-7"}, {}, "build records are produced by the build and release workflow"},
      {{"edit", "tokens", "ci"}, {}, "use tessarune-cli token create --name NAME so the secret is shown once"},
      {{"edit", "applications"}, {}, "edit opens one record: KIND/NAME, or KIND NAME"},
      {{"edit", "application/web", "api"}, {}, "edit opens one record: KIND/NAME, or KIND NAME"},
      {{"edit", "application/web"}, {{"EDITOR", "no-such-editor --wait"}},
       "editor \"no-such-editor\" not found; set VISUAL or EDITOR to the editor to use"},
      {{"edit", "application/web"}, {{"VISUAL", "vim '"}}, "VISUAL: an unclosed ' quote"},
      {{"edit", "application/web", "-o", "wide-ish"}, {},
       "unsupported output \"wide-ish\"; use table, json, yaml, or name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Env saved = env;
    for (const auto& [k, v] : c.changes) env[k] = v;
    platform.clear();
    EXPECT_TRUE(FailedWith(run(c.args), c.error));
    EXPECT_THAT(sent(), IsEmpty());
    env = saved;
  }
  // VISUAL wins over EDITOR, and takes words of its own.
  env["VISUAL"] = home.file("editor") + " --flag";
  env["EDITOR"] = "no-such-editor";
  EXPECT_TRUE(Succeeded(run({"edit", "application/web"})));
  EXPECT_EQ(ReadFile(home.file("args")), "--flag " + filePath() + "\n");
  // An editor that fails changes nothing.
  std::filesystem::remove(home.file("rounds"));
  round(1, "exit 3");
  EXPECT_TRUE(FailedWith(run({"edit", "application/web"}),
                         "the editor exited with status 3; no changes made"));
}

}  // namespace
}  // namespace tr::testing
