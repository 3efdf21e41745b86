// The emulator as a local platform, driven with tessarune-cli: a replica
// loaded from an export answers diff, apply and delete as the platform it
// came from; builds finish by the clock; accounts that are not platform
// administrators are refused the platform-wide kinds; the written context
// reaches the emulator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "../emulator/child.h"
#include "fixture.h"

namespace tr::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Adds a second emulator to the fixture's own: platform is the source of an export, and the
// replica is loaded from that export. Run() talks to the first, RunWith(There(...)) to the second.
class LocalPlatform : public PlatformTest {
 protected:
  // Replica: a fresh emulator loaded from dir, its documents without a
  // project going to project.
  std::unique_ptr<emulator::Emulator> Replica(const std::string& dir, const std::string& project) {
    emulator::Options o;
    o.load = {dir};
    o.project = project;
    auto e = std::make_unique<emulator::Emulator>(o);
    e->Start();
    return e;
  }
  // Holds only the two variables that differ. RunWith() lays them over env, so HOME stays the
  // fixture's and both emulators are used from the same home directory.
  static Env There(const emulator::Emulator& e) {
    return {{"TESSARUNE_SERVER", e.URL()}, {"TESSARUNE_TOKEN", e.AdminToken()}};
  }
};

// Exports one project, loads it under another name and compares the two platforms through the CLI:
// first the notes on what had to be filled in, then diff, dry run and a second export, and last a
// change and deletions on the replica alone.
TEST_F(LocalPlatform, AProjectsExportLoadsBackAsAReplicaThatDiffsClean) {
  const std::string project = emulator::kSampleProject;
  // Adds the example records to the sample project before the export, so the snapshot holds both
  // sets. The example-web application changed further down comes from here.
  ASSERT_TRUE(Succeeded(Run({"apply", "-p", project, "-f", ExamplesDir() + "/app"})));
  TempDir dir;
  const std::string snap = dir.file("snap");
  ASSERT_TRUE(Succeeded(Run({"export", "-p", project, "-f", snap})));

  auto replica = Replica(snap, "shop");
  const Env there = There(*replica);
  // An export of one project has neither its tenant nor its pod flavors, and it has no secret
  // values or credentials. The replica makes up what is absent and reports each case in Notes(),
  // which these lines check.
  EXPECT_THAT(replica->Notes(), Contains("made with defaults: tenant \"default\", for project \"shop\""));
  EXPECT_THAT(replica->Notes(), Contains("placeholder values for secret \"example-database\" in project shop: "
                                         "DATABASE_PASSWORD, DATABASE_USER"));
  EXPECT_THAT(replica->Notes(), Contains("placeholder credentials for repository \"sample-repo\" in project shop"));
  EXPECT_THAT(replica->Notes(),
              Contains("made with defaults: pod flavor \"small\", which application \"sample-web-app\" names"));

  // diff answers with its exit status as well as its text: 0 and no output for no difference, 1
  // when something differs, as the change to example-web shows below.
  auto diff = RunWith(there, {"diff", "-p", "shop", "-f", snap});
  EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
  EXPECT_EQ(diff.out, "");
  auto dry = RunWith(there, {"apply", "--dry-run", "-p", "shop", "-f", snap});
  ASSERT_TRUE(Succeeded(dry));
  // "update" on a line means that the record was found on the replica; a record lost in loading
  // would be listed as a create.
  for (const std::string& line : lines(dry.out)) EXPECT_THAT(line, HasSubstr("(dry run, update)"));
  // The replica exports what the platform did: the same records, the same
  // references, the same things to add by hand.
  auto original = Run({"export", "-p", project});
  // The projects are called sample-project and shop, yet the texts must be equal, so the exported
  // documents may not carry the project's name.
  auto copy = RunWith(there, {"export", "-p", "shop"});
  ASSERT_TRUE(Succeeded(original));
  ASSERT_TRUE(Succeeded(copy));
  EXPECT_EQ(copy.out, original.out);

  // A change shows in diff and lands with apply; delete refuses what the
  // platform refuses.
  const std::string changed = dir.file("changed.yaml");
  // Only replicas is given. The first diff returns 1 because the replica has another value, and
  // the diff after apply returns 0 because the 5 has been stored.
  WriteFile(changed, "kind: Application\nmetadata: {name: example-web}\nspec: {replicas: 5}\n");
  EXPECT_EQ(RunWith(there, {"diff", "-p", "shop", "-f", changed}).status, 1);
  ASSERT_TRUE(Succeeded(RunWith(there, {"apply", "-p", "shop", "-f", changed})));
  EXPECT_EQ(RunWith(there, {"diff", "-p", "shop", "-f", changed}).status, 0);
  EXPECT_TRUE(Failed(RunWith(there, {"delete", "repository", "sample-repo", "-p", "shop"})));
  EXPECT_TRUE(Succeeded(RunWith(there, {"delete", "application", "example-web", "-p", "shop"})));
}

// Unlike the export of a single project, this one names the platform-wide kinds too, so the
// replica needs no tenants or pod flavors made with defaults.
TEST_F(LocalPlatform, AWholePlatformsExportLoadsBack) {
  const std::vector<std::string> kinds = {"users",   "certificates", "dnszones", "podflavors",
                                          "tenants", "projects",     "repositories", "secrets",
                                          "hosts",   "applications"};
  std::vector<std::string> exportAll{"export", "-p", emulator::kSampleProject};
  exportAll.insert(exportAll.end(), kinds.begin(), kinds.end());
  TempDir dir;
  // Both variants share the same kinds and project. The one with -f writes the directory that the
  // replica loads; the one without prints to standard output, where original and copy are
  // compared.
  std::vector<std::string> toFiles = exportAll;
  toFiles.insert(toFiles.end(), {"-f", dir.file("all")});
  ASSERT_TRUE(Succeeded(Run(toFiles)));

  auto replica = Replica(dir.file("all"), emulator::kSampleProject);
  // Passwords and private keys are replaced by placeholders even in a full export, so these notes
  // are expected although no record is missing.
  EXPECT_THAT(replica->Notes(), Contains("placeholder password for account " + std::string(emulator::kSampleDeveloper)));
  EXPECT_THAT(replica->Notes(), Contains("placeholder certificate and key for certificate \"web.sample.test\""));
  EXPECT_THAT(replica->Notes(), Not(Contains(HasSubstr("made with defaults"))));
  auto original = Run(exportAll);
  auto copy = RunWith(There(*replica), exportAll);
  ASSERT_TRUE(Succeeded(original));
  ASSERT_TRUE(Succeeded(copy));
  EXPECT_EQ(copy.out, original.out);
}

// The emulator program, started for one test, and the environment that points
// tessarune-cli at it.
struct Program {
  // Reads the child's first two output lines in the order they are printed: the listening address,
  // then the administrator's token. Lines that further options add, such as those for --user or
  // --write-context, are left for the test to read with child.Line().
  explicit Program(std::vector<std::string> args, std::vector<std::string> environment = {})
      : child(args, environment, home.file("emulator.err")) {
    const std::string listening = child.Line();
    url = listening.substr(listening.find("http"));
    admin = child.Line().substr(std::string("admin token: ").size());
    env = {{"HOME", home.path()}, {"TESSARUNE_SERVER", url}, {"TESSARUNE_TOKEN", admin}};
  }
  // home must stay declared before child: members are initialised in this order, and child's
  // initialiser already asks home for the path of its error file. Destruction runs the other way,
  // so the child goes before its directory.
  TempDir home;
  Child child;
  std::string url, admin;
  Env env;
};

// Uses a real process and real time, unlike the tests with a fake clock: a build takes one second
// and the 30s time-out bounds the wait. No Running line is expected, so the poll after Pending
// must already find the build finished. The sample data has a release v1, which is why the new one
// is v2.
TEST(LocalPlatformProgram, BuildsReachSucceededByTheClockAlone) {
  Program p({"--sample", "--build-seconds", "1"});
  auto r = RunCli({"build", emulator::kSampleWebApp, "-p", emulator::kSampleProject, "--wait", "--timeout", "30s"},
                  p.env);
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.err, "build/sample-web-app-2 Pending\nbuild/sample-web-app-2 Succeeded\n");
  EXPECT_THAT(r.out, HasSubstr("sample-web-app-2"));
  auto releases = RunCli({"release", "list", "-p", emulator::kSampleProject}, p.env);
  EXPECT_THAT(releases.out, HasSubstr("sample-web-app-v2"));
}

TEST(LocalPlatformProgram, AccountsThatAreNotAdministratorsAreRefusedThePlatformWideKinds) {
  Program p({"--user", "dev@local.test", "--user", "ops@local.test:admin"});
  auto token = [&](const std::string& email) {
    const std::string line = p.child.Line();
    EXPECT_TRUE(line.starts_with("token of " + email + ": ")) << line;
    return line.substr(line.find(": ") + 2);
  };
  const std::string dev = token("dev@local.test"), ops = token("ops@local.test");
  Env asDev = p.env, asOps = p.env;
  asDev["TESSARUNE_TOKEN"] = dev;
  asOps["TESSARUNE_TOKEN"] = ops;
  // Each command runs first as dev and then as ops. The refused create must leave nothing behind,
  // because ops then creates a record of the same name and has to succeed.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"get", "users"},
           {"stats"},
           {"settings", "view"},
           {"create", "tenant", "t"},
           {"create", "dnszone", "z.example.test"},
           {"create", "podflavor", "f"},
           {"create", "user", "x@local.test", "--password", "p"}}) {
    // The remainder keeps the index in range for a command of one word: for {"stats"} it is 1 % 1
    // = 0, for two or more words it is 1.
    SCOPED_TRACE(args[0] + " " + args[1 % args.size()]);
    EXPECT_TRUE(FailedWith(RunCli(args, asDev), "this needs a platform administrator"));
    EXPECT_TRUE(Succeeded(RunCli(args, asOps)));
  }
  auto me = RunCli({"whoami", "-o", "json"}, asDev);
  ASSERT_TRUE(Succeeded(me));
  EXPECT_THAT(me.out, HasSubstr("\"platformAdmin\": false"));
  // Reading pod flavors is open to every account; only creating them, checked above, needs an
  // administrator.
  EXPECT_TRUE(Succeeded(RunCli({"get", "podflavors"}, asDev)));
  auto users = RunCli({"get", "users", "-o", "name"}, asOps);
  EXPECT_THAT(users.out, HasSubstr("user/dev@local.test\n"));
}

// Starts the emulator twice with the same home and state file. The context it writes must work
// after each start, and the user's own prod context must stay the current one.
TEST(LocalPlatformProgram, TheWrittenContextReachesTheEmulatorAndFollowsItsRestarts) {
  TempDir home;
  const std::string config = home.file(".tessarune/config.yaml");
  std::filesystem::create_directories(home.file(".tessarune"));
  WriteFile(config,
            "apiVersion: tessarune/v1\nkind: Config\ncurrent-context: prod\ncontexts:\n"
            "    - name: prod\n      server: https://platform.example.com\n      token: tsr_prod\n");
  // Has no server or token, so the commands below can only learn them from the context file.
  const Env user{{"HOME", home.path()}};
  const std::vector<std::string> args = {"--sample", "--write-context", "local", "--project", emulator::kSampleProject,
                                         "--state", home.file("emulator.json")};
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    // The child lives for one pass of the loop and is gone before the next start, which then finds
    // the config and state files the first one left.
    Child child(args, {"HOME=" + home.path()});
    // Skips the listening address and the administrator's token, which come before the line on the
    // context.
    child.Line();
    child.Line();
    EXPECT_EQ(child.Line(), "context local written to " + config);
    auto apps = RunCli({"--context", "local", "get", "applications", "-o", "name"}, user);
    ASSERT_TRUE(Succeeded(apps));
    EXPECT_THAT(apps.out, HasSubstr("application/sample-web-app\n"));
    EXPECT_EQ(RunCli({"config", "current-context"}, user).out, "prod\n");
  }
  const std::string written = ReadFile(config);
  // The first and last match are at the same place only if the name occurs once. They would also
  // agree if it were absent, but the --context local runs above have shown that it is there.
  EXPECT_EQ(written.find("name: local"), written.rfind("name: local")) << "updated, not added twice:\n" << written;
}

// Starts the emulator with a self-signed certificate. whoami gets nothing but HOME, so its success
// shows that the written context holds the address, the token and what is needed to accept that
// certificate.
TEST(LocalPlatformProgram, TheWrittenContextTrustsTheEmulatorsCertificate) {
  TempDir home;
  const std::string cert = home.file("cert.pem"), key = home.file("key.pem");
  // The address is given as subjectAltName as well as CN, because TLS clients match an IP address
  // against the alternative names. The test needs the openssl program on the PATH.
  const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                           "-addext subjectAltName=IP:127.0.0.1 -keyout " + key + " -out " + cert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0) << "openssl could not make a test certificate";
  Child child({"--tls-cert", cert, "--tls-key", key, "--write-context", "local"}, {"HOME=" + home.path()});
  EXPECT_THAT(child.Line(), ::testing::StartsWith("listening on https://127.0.0.1:"));
  child.Line();
  // This home has no config file beforehand, so the new context becomes the current one and whoami
  // needs no --context. Where a config already names a current context, as in the test above, that
  // one is kept.
  EXPECT_THAT(child.Line(), HasSubstr("(the current context now)"));
  auto me = RunCli({"whoami"}, {{"HOME", home.path()}});
  ASSERT_TRUE(Succeeded(me));
  EXPECT_THAT(me.out, HasSubstr(emulator::kAdminEmail));
}

}  // namespace
}  // namespace tr::testing
