// token list, create and revoke against a scripted platform.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "base/strings.h"
#include "cli/cli.h"
#include "cmd/commands.h"
#include "command_test.h"
#include "render/render.h"
#include "test_support.h"

namespace tr::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Its first twelve characters are the prefix in the fixture's create answer, so a search for the
// whole secret is not met by that prefix.
const std::string kSecret = "tsr_5ecret5ecret5ecret5ecret5ecret5e";
const std::string kTokens = api("/tokens");

// How often needle occurs in hay.
int occurrences(const std::string& hay, const std::string& needle) {
  int n = 0;
  // The search goes on one character after each match, so overlapping matches count too: aa occurs
  // twice in aaa. An empty needle would match at each position and at the end, giving hay.size() +
  // 1.
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// The platform answers create, list and revoke on the one path kTokens, told apart by method. A
// test that needs another answer scripts it over this one before its run.
class TokenTest : public CommandTest {
 protected:
  TokenTest() {
    // "next spring" is no timestamp, so a test can tell that such text is printed as it came.
    platform.on("POST", kTokens, 201,
                R"({"id":"0b000000000000000000000000000001","name":"laptop",)"
                R"("prefix":"tsr_5ecret5e","token":")" + kSecret +
                    R"(","expiresAt":"next spring"})");
    // The first record carries a secret so that the list test can show that the table leaves it
    // out.
    platform.json(kTokens,
                  R"([{"id":"0b000000000000000000000000000007","name":"ci-runner",)"
                  R"("prefix":"tsr_ab12cd34","createdAt":"","token":")" + kSecret + R"("},)"
                  R"({"id":"0b000000000000000000000000000008","name":"laptop",)"
                  R"("prefix":"tsr_ef56ab78","expiresAt":"soon"}])");
    platform.on("DELETE", kTokens, 204, "");
  }
};

// ---- create ------------------------------------------------------------------------

TEST_F(TokenTest, CreateShowsTheSecretOnceWithTheNextStep) {
  auto r = run({"token", "create", "--name", "laptop", "--expires-in", "30"});
  ASSERT_TRUE(Succeeded(r));
  // --expires-in goes into the body as the number 30, under the platform's own key expiresInDays.
  EXPECT_THAT(sent(), ElementsAre("POST " + kTokens + R"( {"name":"laptop","expiresInDays":30})"));
  EXPECT_EQ(r.out,
            "Token \"laptop\" created. Copy the secret now; the platform keeps only its hash.\n"
            "\n"
            "  " + kSecret + "\n"
            "\n"
            "It expires on next spring.\n"
            "\n"
            "Store it in a context:\n"
            "  tessarune-cli configure --server " + platform.url() + " --token-stdin\n");
  // The advice to store the token names --token-stdin and not the secret, so the one occurrence is
  // the printed line itself.
  EXPECT_EQ(occurrences(r.out, kSecret), 1);
  EXPECT_EQ(r.err, "");
}

TEST_F(TokenTest, CreateShowsTheExpiryOnlyWhenThereIsOne) {
  const std::string stamp = "2031-05-04T10:20:00Z";
  struct Case {
    std::string expiresAt;  // the answer's key and value, or empty
    std::string line;       // the expiry lines printed, or empty
  };
  // Each expiresAt begins with a comma because it is spliced in right after the token's closing
  // quote. A missing, empty or null value prints no expiry. The stamp's text comes from
  // render::Timestamp, so the test does not fix how a time is written.
  const std::vector<Case> cases = {
      {"", ""},
      {R"(,"expiresAt":"")", ""},
      {R"(,"expiresAt":null)", ""},
      {R"(,"expiresAt":")" + stamp + "\"",
       "It expires on " + render::Timestamp(boost::json::value(stamp)) + ".\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expiresAt);
    platform.clear();
    platform.on("POST", kTokens, 201, R"({"name":"ci","token":")" + kSecret + "\"" + c.expiresAt + "}");
    auto r = run({"token", "create", "--name", " ci "});
    ASSERT_TRUE(Succeeded(r));
    // The name goes as typed; without --expires-in the token never expires.
    EXPECT_THAT(sent(), ElementsAre("POST " + kTokens + R"( {"name":" ci ","expiresInDays":0})"));
    // The answer names the token ci, but the message shows " ci ", the name from the flag. c.line
    // brings its own blank line, so an empty one leaves no gap before the advice.
    EXPECT_EQ(r.out, "Token \" ci \" created. Copy the secret now; the platform keeps only its hash.\n"
                     "\n"
                     "  " + kSecret + "\n"
                     "\n" + c.line +
                     "Store it in a context:\n"
                     "  tessarune-cli configure --server " + platform.url() + " --token-stdin\n");
  }
}

TEST_F(TokenTest, CreateDocumentsAreTheWholeAnswer) {
  auto r = run({"token", "create", "--name", "laptop", "-o", "json"});
  ASSERT_TRUE(Succeeded(r));
  // The keys come out in alphabetical order, while the platform's answer starts with id.
  EXPECT_EQ(r.out,
            "{\n"
            "  \"expiresAt\": \"next spring\",\n"
            "  \"id\": \"0b000000000000000000000000000001\",\n"
            "  \"name\": \"laptop\",\n"
            "  \"prefix\": \"tsr_5ecret5e\",\n"
            "  \"token\": \"" + kSecret + "\"\n"
            "}\n");
  r = run({"token", "create", "--name", "laptop", "-o", "yaml"});
  ASSERT_TRUE(Succeeded(r));
  // The newline in front pins token to the start of a line, as a top-level key.
  EXPECT_THAT(r.out, HasSubstr("\ntoken: " + kSecret + "\n"));
  EXPECT_EQ(occurrences(r.out, kSecret), 1);
  EXPECT_THAT(r.out, Not(HasSubstr("configure")));
}

TEST_F(TokenTest, CreateRefusesBeforeMinting) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: the framework's own message
  };
  // "30d" has no fixed message here: its empty error makes the loop check the exit status instead
  // of the text.
  const std::vector<Case> cases = {
      {{"--expires-in", "30"}, "--name is required, for example --name ci-runner"},
      {{"--name", ""}, "--name is required, for example --name ci-runner"},
      // A secret minted in a format that cannot be printed could never be
      // had again, so the format is checked first.
      {{"--name", "laptop", "-o", "xml"}, R"(unsupported output "xml"; use table, json, yaml, or name)"},
      // A kind/name line would not show the secret.
      {{"--name", "laptop", "-o", "name"},
       "token create does not print kind/name lines; use -o json or -o yaml, or leave -o out"},
      {{"laptop"}, R"(unknown command "laptop" for "tessarune-cli token create")"},
      {{"--name", "laptop", "--expires-in", "30d"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::vector<std::string> args = {"token", "create"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run(args);
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 1);
    } else {
      EXPECT_TRUE(FailedWith(r, c.error));
    }
    // A POST would have made a token whose secret was never printed, so each refusal must come
    // before any request.
    EXPECT_THAT(sent(), IsEmpty());
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(TokenTest, CreateRefusedByThePlatform) {
  platform.on("POST", kTokens, 400,
              R"({"error":"expiresInDays must be between 1 and 365, or 0 for a token that never expires"})");
  auto r = run({"token", "create", "--name", "laptop", "--expires-in", "-3"});
  // The platform's answer speaks of expiresInDays; the command puts the flag's name in its place,
  // so the message fits what was typed.
  EXPECT_TRUE(FailedWith(
      r, "--expires-in must be between 1 and 365, or 0 for a token that never expires"));
  // -3 is sent as it is: the range is the platform's to check.
  EXPECT_THAT(sent(), ElementsAre("POST " + kTokens + R"( {"name":"laptop","expiresInDays":-3})"));
  EXPECT_EQ(r.out, "");
}

TEST_F(TokenTest, CreateRefusesAnAnswerWithoutAUsableSecret) {
  // A token of the wrong type gets its own message, while an absent and an empty one both count as
  // missing.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"name":"laptop","token":12345})", "unexpected token answer: token is not a string"},
      {R"({"name":"laptop"})", "unexpected token answer: the secret is missing"},
      {R"({"name":"laptop","token":""})", "unexpected token answer: the secret is missing"},
  };
  for (const auto& [answer, error] : cases) {
    platform.on("POST", kTokens, 201, answer);
    auto r = run({"token", "create", "--name", "laptop"});
    EXPECT_TRUE(FailedWith(r, error)) << answer;
    EXPECT_EQ(r.out, "");
    // Every format refuses it, not only the table.
    for (const char* format : {"json", "yaml"}) {
      r = run({"token", "create", "--name", "laptop", "-o", format});
      EXPECT_TRUE(FailedWith(r, error)) << answer << " -o " << format;
      EXPECT_EQ(r.out, "");
    }
  }
}

// ---- list ----------------------------------------------------------------------------

TEST_F(TokenTest, ListPrintsWhatGetPrints) {
  for (const char* format : {"table", "json", "yaml", "name"}) {
    SCOPED_TRACE(format);
    auto list = run({"token", "list", "-o", format});
    auto get = run({"get", "tokens", "-o", format});
    ASSERT_TRUE(Succeeded(list));
    ASSERT_TRUE(Succeeded(get));
    // Comparing with get in each format means that a change to one command's output has to reach
    // the other.
    EXPECT_EQ(list.out, get.out);
  }
  auto r = run({"tokens", "list"});
  ASSERT_TRUE(Succeeded(r));
  // An empty createdAt and an absent last use show as -, an absent expiresAt as never, and soon,
  // which is no timestamp, as it stands.
  EXPECT_EQ(r.out,
            "NAME       PREFIX        CREATED  LAST USED  EXPIRES  ID\n"
            "ci-runner  tsr_ab12cd34  -        -          never    0b000000000000000000000000000007\n"
            "laptop     tsr_ef56ab78  -        -          soon     0b000000000000000000000000000008\n");
  // A secret that a platform sends along never reaches a table row.
  EXPECT_THAT(r.out, Not(HasSubstr(kSecret)));
  EXPECT_TRUE(FailedWith(run({"token", "list", "ci-runner"}),
                         R"(unknown command "ci-runner" for "tessarune-cli token list")"));
}

TEST_F(TokenTest, ListOfNoTokensSaysSo) {
  platform.json(kTokens, "[]");
  auto r = run({"token", "list"});
  ASSERT_TRUE(Succeeded(r));
  // The notice goes to standard error, so output piped elsewhere stays empty.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "No tokens found.\n");
}

// ---- revoke ----------------------------------------------------------------------------

TEST_F(TokenTest, RevokeFindsByNamePrefixOrIdentifier) {
  struct Case {
    std::vector<std::string> args;
  };
  // CI-Runner and TSR_AB12CD34 match the lower-case name and prefix, so letter case does not
  // matter here; delete and rm do what revoke does.
  const std::vector<Case> cases = {
      {{"revoke", "ci-runner"}},
      {{"revoke", "CI-Runner"}},
      {{"revoke", "TSR_AB12CD34"}},
      {{"revoke", "0b000000000000000000000000000007"}},
      {{"delete", "ci-runner"}},
      {{"rm", "tsr_ab12cd34"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    platform.clear();
    std::vector<std::string> args = {"token"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run(args);
    ASSERT_TRUE(Succeeded(r));
    EXPECT_EQ(r.out, "token/ci-runner revoked\n");
    // Whatever was typed is first looked up in the listing, and the delete then names the record
    // by its identifier alone.
    EXPECT_THAT(sent(), ElementsAre("GET " + kTokens,
                                    "DELETE " + kTokens + R"( {"id":"0b000000000000000000000000000007"})"));
  }
}

// The token the run authenticates with is revoked only when asked for:
// with --force, or when the person at the terminal says yes.
TEST_F(TokenTest, RevokingTheTokenInUseIsConfirmedFirst) {
  // The listing has no mark for the token in use. This record shares the first 12 characters of
  // the token the run sends, and that prefix is what the command can recognise it by.
  platform.json(kTokens, R"([{"id":"0b000000000000000000000000000009","name":"this-laptop",)"
                         R"("prefix":")" + kTestToken.substr(0, 12) + R"("}])");
  const std::string what =
      "token \"this-laptop\" is the one this command authenticates with; revoking it cuts off "
      "every run that uses it";
  const std::string asked = what + ". Revoke it? [y/N] ";
  struct Case {
    std::vector<std::string> args;
    bool terminal;
    std::string answer;
    std::string err;  // standard error; empty when the token is revoked
  };
  // Off a terminal no question is asked, and the y waiting on standard input is not taken for an
  // answer. On a terminal Yes counts as consent, while n and the end of input both refuse. --force
  // skips the question in either place. delete token points to token revoke --force instead of a
  // flag of its own.
  const std::vector<Case> cases = {
      {{"token", "revoke", "this-laptop"}, false, "y\n",
       "Error: " + what + ": pass --force to revoke it anyway\n"},
      {{"token", "revoke", "this-laptop", "--force"}, false, "", ""},
      {{"token", "revoke", "this-laptop"}, true, "Yes\n", asked},
      {{"token", "revoke", "this-laptop"}, true, "n\n",
       asked + "Error: token \"this-laptop\" was not revoked\n"},
      {{"token", "revoke", "this-laptop"}, true, "",
       asked + "Error: token \"this-laptop\" was not revoked\n"},
      {{"token", "revoke", "this-laptop", "--force"}, true, "", ""},
      {{"delete", "token", "this-laptop"}, false, "",
       "Error: " + what + ": revoke it with tessarune-cli token revoke this-laptop --force\n"},
      {{"delete", "token", "this-laptop"}, true, "y\n", asked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Join(c.args, " ") + (c.terminal ? " on a terminal" : ""));
    platform.clear();
    std::istringstream in(c.answer);
    std::ostringstream out, err;
    // The app is built by hand so that a case can set what is typed and whether it runs on a
    // terminal.
    cmd::App a(in, out, err, env, clock.clock());
    a.inTerminal = c.terminal;
    std::vector<std::string> args = c.args;
    int status = 0;
    try {
      cmd::CommandPtr root = cmd::rootCommand(a);
      cli::Run(*root, args, out, err);
    } catch (const tr::Error& e) {
      // cli::Run is called directly and lets the error through, so the status and the Error line
      // are made here.
      status = 1;
      err << "Error: " << e.message() << "\n";
    }
    EXPECT_EQ(err.str(), c.err);
    // The question alone in c.err still means that the token was revoked; an Error line means that
    // it was not.
    const bool revoked = c.err.find("Error") == std::string::npos;
    EXPECT_EQ(status, revoked ? 0 : 1);
    const std::string line = c.args[0] == "token" ? "token/this-laptop revoked\n"
                                                  : "token/this-laptop deleted\n";
    EXPECT_EQ(out.str(), revoked ? line : "");
    EXPECT_EQ(platform.count("DELETE", kTokens), revoked ? 1 : 0);
  }
}

TEST_F(TokenTest, RevokeErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"revoke"}, "accepts 1 arg(s), received 0"},
      {{"rm", "ci-runner", "laptop"}, "accepts 1 arg(s), received 2"},
      {{"revoke", "nightly"}, R"(token "nightly" not found)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    platform.clear();
    std::vector<std::string> args = {"token"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run(args);
    EXPECT_TRUE(FailedWith(r, c.error));
    // Only DELETE is counted, because nightly has to be looked up with a GET before it can be
    // reported as not found.
    EXPECT_EQ(platform.count("DELETE", kTokens), 0);
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace tr::testing
