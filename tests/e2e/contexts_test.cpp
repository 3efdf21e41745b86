// Contexts and identity against the platform emulator: configure, the config
// group, whoami, cluster and stats, as a user would type them.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include "config/config.h"
#include "fixture.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using tr::testing::Failed;
using tr::testing::Succeeded;

unsigned mode(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

const char* const kHint =
    "Hint: the access token is missing, expired, or revoked. Mint a new one in the console under "
    "API tokens, then run tessarune-cli configure again.\n";

class ContextsE2E : public PlatformTest {
 protected:
  // A user's shell: no connection settings in the environment, only HOME.
  tr::Env bare() const { return {{"TESSARUNE_SERVER", "<unset>"}, {"TESSARUNE_TOKEN", "<unset>"}}; }
  tr::testing::Result User(const std::vector<std::string>& args, const std::string& input = "") {
    return RunWith(bare(), args, input);
  }
  size_t ProjectCount(const std::string& token = "") {
    auto a = Api("GET", "/projects", nullptr, token);
    return a.body.is_array() ? a.body.as_array().size() : 0;
  }
  tr::config::Config Stored() const { return tr::config::Load(env); }
};

TEST_F(ContextsE2E, FirstRunWalkthrough) {
  auto r = User({"configure", "--server", platform->URL(), "--token", platform->AdminToken()});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out, "Context \"default\" saved to " + ConfigPath() +
                       "\n"
                       "Current context is now \"default\"\n"
                       "Verified " + std::string(tr::emulator::kAdminEmail) +
                       " (platform administrator) with access to " +
                       std::to_string(ProjectCount()) + " project(s) on " + platform->URL() + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(mode(home->path() + "/.tessarune"), 0700u);
  EXPECT_EQ(mode(ConfigPath()), 0600u);

  r = User({"whoami"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out, "PROPERTY  VALUE\n"
                   "Server    " + platform->URL() + "\n"
                   "Email     " + tr::emulator::kAdminEmail + "\n"
                   "Role      platform administrator\n");

  // The stored token never shows unless asked for.
  r = User({"config", "view"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_THAT(r.out, Not(HasSubstr(platform->AdminToken())));
  EXPECT_THAT(r.out, HasSubstr("current-context: default\n"));
  r = User({"config", "view", "--show-token"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_THAT(r.out, HasSubstr("token: " + platform->AdminToken() + "\n"));
}

TEST_F(ContextsE2E, MemberTokenFromStandardInput) {
  std::string token = MemberToken(tr::emulator::kSampleDeveloper);
  auto r = User({"configure", "--context", "dev", "--server", platform->URL(), "--token-stdin",
                 "-p", tr::emulator::kSampleProject},
                token + "\n");
  ASSERT_TRUE(Succeeded(r));
  EXPECT_THAT(r.out, HasSubstr("Verified " + std::string(tr::emulator::kSampleDeveloper) +
                               " (member) with access to " +
                               std::to_string(ProjectCount(token)) + " project(s) on "));
  EXPECT_EQ(Stored().GetContext("dev").Settings.token, token);

  r = User({"whoami", "-o", "json"});
  ASSERT_TRUE(Succeeded(r));
  auto doc = boost::json::parse(r.out).as_object();
  EXPECT_EQ(doc.at("email"), tr::emulator::kSampleDeveloper);
  EXPECT_EQ(doc.at("platformAdmin"), false);
  EXPECT_EQ(doc.at("project"), tr::emulator::kSampleProject) << "shown as set, not resolved";
  EXPECT_FALSE(doc.contains("tenant"));

  // Platform-wide totals are for platform administrators.
  r = User({"stats"});
  ASSERT_TRUE(Failed(r));
  EXPECT_THAT(r.err, ::testing::StartsWith("Error: "));
  EXPECT_THAT(r.err, Not(HasSubstr("Hint:")));
}

TEST_F(ContextsE2E, RefusedCredentialStaysSavedWithTheHint) {
  auto r = User({"configure", "--server", platform->URL(), "--token", "tsr_notarealtoken"});
  ASSERT_TRUE(Failed(r));
  EXPECT_EQ(r.out, "Context \"default\" saved to " + ConfigPath() +
                       "\nCurrent context is now \"default\"\n");
  EXPECT_THAT(r.err, ::testing::StartsWith(
                         "Error: configuration saved, but the platform rejected the credential: "));
  EXPECT_THAT(r.err, ::testing::EndsWith(kHint));
  EXPECT_THAT(r.err, Not(HasSubstr("tsr_notarealtoken")));
  EXPECT_EQ(Stored().GetContext("default").Settings.token, "tsr_notarealtoken");

  // A later whoami with that context meets the same refusal.
  r = User({"whoami"});
  ASSERT_TRUE(Failed(r));
  EXPECT_THAT(r.err, ::testing::EndsWith(kHint));
}

TEST_F(ContextsE2E, ContextCommandsRoundTrip) {
  std::string member = MemberToken(tr::emulator::kSampleViewer);
  ASSERT_TRUE(Succeeded(User({"configure", "--context-name", "admin", "--server", platform->URL(),
                              "--token", platform->AdminToken()})));
  ASSERT_TRUE(Succeeded(User({"configure", "--context-name", "viewer", "--server",
                              platform->URL() + "/", "--token", member, "--use=false"})));

  auto r = User({"config", "get-contexts"});
  ASSERT_TRUE(Succeeded(r));
  std::string url = platform->URL();
  std::string pad(url.size() - std::string("SERVER").size(), ' ');
  EXPECT_EQ(r.out, "CURRENT  NAME    SERVER" + pad + "   PROJECT  TENANT\n"
                   "*        admin   " + url + "   -        -\n"
                   "         viewer  " + url + "/  -        -\n");

  ASSERT_TRUE(Succeeded(User({"config", "set-project", "--context-name", "viewer",
                              tr::emulator::kSampleProject})));
  r = User({"config", "use-context", "viewer"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out, "Current context is now \"viewer\" (" + url + "/)\n");
  r = User({"config", "current-context"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out, "viewer\n");

  r = User({"whoami"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_THAT(r.out, HasSubstr("Email            " + std::string(tr::emulator::kSampleViewer)));
  EXPECT_THAT(r.out, HasSubstr("Default project  " + std::string(tr::emulator::kSampleProject)));
  EXPECT_THAT(r.out, HasSubstr("Server           " + url + "\n")) << "one trailing slash removed";

  // --context picks another stored context for one command.
  r = User({"whoami", "--context", "admin"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_THAT(r.out, HasSubstr("platform administrator"));

  ASSERT_TRUE(Succeeded(User({"config", "delete-context", "viewer"})));
  auto cfg = Stored();
  EXPECT_EQ(cfg.CurrentContext, "admin");
  ASSERT_EQ(cfg.Contexts.size(), 1u);
  EXPECT_EQ(mode(ConfigPath()), 0600u);
}

TEST_F(ContextsE2E, ClusterAndStats) {
  auto r = Run({"cluster"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_THAT(r.out, ::testing::StartsWith("PROPERTY               VALUE\nConnected              "));
  EXPECT_THAT(r.out, HasSubstr("\nRootless builds ready  "));

  r = Run({"cluster", "-o", "json"});
  ASSERT_TRUE(Succeeded(r));
  auto doc = boost::json::parse(r.out).as_object();
  ASSERT_EQ(doc.size(), 4u);
  EXPECT_TRUE(doc.contains("buildRootlessReady"));
  r = Run({"cluster", "-o", "yaml"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_THAT(r.out, HasSubstr("\nbuildrootlessready: "));

  auto totals = Api("GET", "/administration");
  ASSERT_EQ(totals.status, 200);
  r = Run({"stats"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_THAT(r.out, ::testing::StartsWith("RESOURCE"));
  EXPECT_THAT(r.out, ::testing::EndsWith("\n\n" + std::to_string(totals.body.as_object().size()) +
                                         " total resources reported by " + platform->URL() +
                                         "\n"));
  if (totals.body.as_object().contains("projects")) {
    EXPECT_THAT(r.out, HasSubstr("\nProjects "));
  }
  r = Run({"stats", "-o", "json"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(boost::json::parse(r.out), totals.body);
}

}  // namespace
