// Access tokens and observability settings against the platform emulator, as
// a user would type them.
#include <gmock/gmock.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/strings.h"
#include "fixture.h"

namespace tr::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace json = boost::json;

// Hits may overlap, because each search resumes one character past the last hit: "aa" counts twice
// in "aaa". The needle must not be empty, since an empty one matches at every position.
int occurrences(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

class AdminE2E : public PlatformTest {
 protected:
  // A user's shell: no connection settings in the environment, only HOME.
  Result User(const std::vector<std::string>& args, const std::string& input = "") {
    // With both variables gone, a run through User depends on its own flags and on what an earlier
    // configure stored, so a later User call shows whether that stored context works.
    return RunWith({{"TESSARUNE_SERVER", "<unset>"}, {"TESSARUNE_TOKEN", "<unset>"}}, args, input);
  }
  // An answer that is not an object becomes an empty one. The tests then read keys with at(),
  // which throws on a missing key, so a failed GET cannot pass as two equal empty snapshots.
  json::object observability() {
    ApiAnswer a = Api("GET", "/settings/observability");
    return a.body.is_object() ? a.body.as_object() : json::object{};
  }
};

TEST_F(AdminE2E, MintedTokenPipesIntoConfigureAndWorks) {
  auto r = Run({"token", "create", "--name", "ci-runner", "-o", "json"});
  ASSERT_TRUE(Succeeded(r));
  const json::value created = json::parse(r.out);
  const std::string secret(created.at("token").as_string());
  ASSERT_THAT(secret, StartsWith("tsr_"));
  // Both streams are joined before counting, so a notice on stderr that repeated the secret would
  // make the count 2.
  EXPECT_EQ(occurrences(r.out + r.err, secret), 1);

  // ... | jq -r .token | tessarune-cli configure --server URL --token-stdin
  r = User({"configure", "--server", platform->URL(), "--token-stdin"}, secret + "\n");
  ASSERT_TRUE(Succeeded(r));
  EXPECT_THAT(r.out + r.err, Not(HasSubstr(secret)));
  r = User({"whoami"});
  ASSERT_TRUE(Succeeded(r));
  // The token acts for the account that minted it, so whoami answers with the administrator's
  // e-mail.
  EXPECT_THAT(r.out, HasSubstr(emulator::kAdminEmail));

  // The new token lists without its secret, and once revoked stops working.
  r = User({"token", "list"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_THAT(r.out, HasSubstr("ci-runner"));
  // Twelve characters are "tsr_" and the next eight of the secret, enough to tell tokens apart in
  // the list; the next check makes sure the rest is not shown.
  EXPECT_THAT(r.out, HasSubstr(secret.substr(0, 12)));
  EXPECT_THAT(r.out, Not(HasSubstr(secret)));
  // The name is typed in capitals on purpose: the lookup folds case, and the answer prints the
  // stored spelling.
  r = Run({"token", "revoke", "CI-RUNNER"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out, "token/ci-runner revoked\n");
  r = User({"whoami"});
  EXPECT_TRUE(Failed(r));
  EXPECT_THAT(r.err, HasSubstr("Error: unknown or revoked access token\n"));
}

TEST_F(AdminE2E, TheSuggestedConfigureLineRuns) {
  auto r = Run({"token", "create", "--name", "laptop", "--expires-in", "30"});
  ASSERT_TRUE(Succeeded(r));
  const auto out = lines(r.out);
  // The checks below pick lines by index up to out[7], so a wrong count has to end the test here.
  ASSERT_EQ(out.size(), 8u) << r.out;
  EXPECT_EQ(out[0], R"(Token "laptop" created. Copy the secret now; the platform keeps only its hash.)");
  ASSERT_THAT(out[2], StartsWith("  tsr_"));
  const std::string secret = out[2].substr(2);
  EXPECT_THAT(out[4], StartsWith("It expires on "));
  EXPECT_EQ(out[6], "Store it in a context:");
  EXPECT_EQ(occurrences(r.out + r.err, secret), 1);

  // The last line is split at single spaces and run without a shell, so this holds as long as the
  // printed command needs no quoting. The program name goes, as User takes the arguments alone.
  std::vector<std::string> words = Split(std::string(TrimSpace(out[7])), ' ');
  ASSERT_EQ(words.front(), "tessarune-cli");
  words.erase(words.begin());
  // The secret arrives without a newline here, while the test above ends it with one; configure
  // has to accept both.
  r = User(words, secret);
  ASSERT_TRUE(Succeeded(r));
  r = User({"token", "list", "-o", "json"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_THAT(r.out, Not(HasSubstr(secret)));
  // The stored token is the one in use: the platform saw it.
  bool used = false;
  const json::value listed = json::parse(r.out);
  for (const auto& t : listed.as_array()) {
    // The flag stays false when no token is called laptop, so a missing record fails the test just
    // as an unused token does.
    if (t.at("name") == "laptop") used = t.as_object().contains("lastUsedAt");
  }
  EXPECT_TRUE(used) << r.out;
}

TEST_F(AdminE2E, SettingsChangeOneWindowAndKeepTheOthers) {
  const json::object before = observability();
  auto r = Run({"settings", "set", "--logs", "12h"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_THAT(r.out, StartsWith("Observability settings updated.\nSETTING "));
  EXPECT_THAT(r.out, HasSubstr("\nLog retention        12h0m0s\n"));

  const json::object after = observability();
  // 12 hours are 12 * 3600 = 43200 seconds. Reading the number as a double accepts it whether the
  // JSON holds an integer or a fraction.
  EXPECT_EQ(after.at("logRetentionSeconds").to_number<double>(), 43200);
  // These windows were not named on the command line, so each must equal its value in the earlier
  // snapshot.
  for (const char* key : {"retentionSeconds", "requestRetentionSeconds", "maxRetentionSeconds"}) {
    EXPECT_EQ(after.at(key), before.at(key)) << key;
  }

  r = Run({"settings", "view", "-o", "yaml"});
  ASSERT_TRUE(Succeeded(r));
  // The newline in front pins the key to the start of a line, so a longer key with the same ending
  // cannot match.
  EXPECT_THAT(r.out, HasSubstr("\nlogretentionseconds: 43200\n"));
}

TEST_F(AdminE2E, SettingsRefusalsComeFromThePlatform) {
  const json::object before = observability();
  // 31 days are 2678400 seconds, one day above the maximum of 2592000.
  auto r = Run({"settings", "set", "--metrics", "31d"});
  EXPECT_TRUE(Failed(r));
  EXPECT_EQ(r.err,
            "Error: --metrics exceeds the maximum retention of 2592000 seconds (30 days)\n");
  r = RunAs(MemberToken(), {"settings", "set", "--logs", "1h"});
  EXPECT_TRUE(Failed(r));
  EXPECT_EQ(r.err, "Error: this needs a platform administrator\n");
  // One snapshot after both attempts covers them together: neither the value over the limit nor
  // the member's request may have changed a window.
  const json::object after = observability();
  for (const char* key : {"retentionSeconds", "logRetentionSeconds", "requestRetentionSeconds"}) {
    EXPECT_EQ(after.at(key), before.at(key)) << key;
  }
}

}  // namespace
}  // namespace tr::testing
