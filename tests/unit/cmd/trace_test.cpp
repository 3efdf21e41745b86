// The request trace (-v, TESSARUNE_DEBUG) and the request time-out
// (--request-timeout, TESSARUNE_REQUEST_TIMEOUT) against a scripted platform
// and a server that stops answering.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <regex>

#include "command_test.h"
#include "hostile_server.h"

namespace tr::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The trace with every duration ("12ms") written as "Nms", so lines compare
// exactly.
std::string steady(const std::string& trace) {
  // The space in front and the ms behind keep the pattern off statuses and sizes: "200 12ms 25B"
  // becomes "200 Nms 25B".
  static const std::regex duration(" [0-9]+ms");
  return std::regex_replace(trace, duration, " Nms");
}

const std::string kSecret = "tsr_5ecret5ecret5ecret5ecret5ecret5e";

class TraceTest : public ProjectTest {
 protected:
  TraceTest() {
    // 1300 spaces between brackets are an empty list of 1302 bytes. 1302 / 1024 is 1.27, traced as
    // 1.3KiB, and with no applications the command prints nothing.
    platform.json(shopPath("applications"), "[" + std::string(1300, ' ') + "]");
  }
};

TEST_F(TraceTest, OneLinePerRequestWhenAsked) {
  // The first line is the lookup of the project, the second the listing of its applications; the
  // small first body has its size in bytes.
  const std::string lines = "GET /api/v1/projects 200 Nms " + std::to_string(kProjectsJSON.size()) +
                            "B\nGET " + shopPath("applications") + " 200 Nms 1.3KiB\n";
  struct Case {
    std::vector<std::string> flags;
    std::string debug;  // TESSARUNE_DEBUG; empty: unset
    std::string want;
  } cases[] = {
      {{"-v"}, "", lines},
      {{"--verbose"}, "", lines},
      {{}, "1", lines},
      {{}, "true", lines},
      {{}, "", ""},
      {{}, "0", ""},
      {{"--verbose=false"}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.flags) + " TESSARUNE_DEBUG=" + c.debug);
    // An empty debug unsets the variable, so that no case inherits the value of the one before.
    if (c.debug.empty()) {
      env.erase("TESSARUNE_DEBUG");
    } else {
      env["TESSARUNE_DEBUG"] = c.debug;
    }
    std::vector<std::string> args = {"get", "applications", "-o", "name"};
    // The flags go in front of the command name here and after it in the next test; both places
    // work.
    args.insert(args.begin(), c.flags.begin(), c.flags.end());
    auto r = run(args);
    ASSERT_TRUE(Succeeded(r));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(steady(r.err), c.want);
  }
}

TEST_F(TraceTest, FailedAnswersAreTracedBeforeTheError) {
  platform.on("GET", shopPath("applications"), 500, R"({"error":"store is down"})");
  auto r = run({"get", "applications", "-v"});
  EXPECT_TRUE(Failed(r));
  // {"error":"store is down"} is 9 + 15 + 1 = 25 bytes, hence the 25B.
  EXPECT_EQ(steady(r.err), "GET /api/v1/projects 200 Nms " + std::to_string(kProjectsJSON.size()) +
                               "B\nGET " + shopPath("applications") +
                               " 500 Nms 25B\nError: store is down\n");
}

// Every write that carries a secret, traced with its bodies: the secrets,
// the access token and the Authorization header never show, and the masked
// body does.
TEST_F(TraceTest, BodiesShowNoSecret) {
  platform.on("POST", api("/tokens"), 201,
              R"({"id":"0b01","name":"ci","prefix":"tsr_5ecret5e","token":")" + kSecret + R"("})");
  // The empty listing makes db a new secret for apply, which then creates it with the POST
  // scripted next.
  platform.json(shopPath("secrets"), "[]");
  platform.on("POST", shopPath("secrets"), 201, R"({"id":"s1","name":"db","keys":["PASSWORD"]})");
  // The answer echoes a password with a value of its own, so a leak from the answer can be told
  // from one in the request.
  platform.on("POST", api("/users"), 201,
              R"({"id":"u1","email":"dev@acme.test","password":"hunter2-echoed"})");
  platform.json(api("/users"), "[]");
  platform.json(api("/auth/session"), R"({"user":{"email":"dev@acme.test"}})");
  const std::string manifest = home.file("secret.yaml");
  WriteFile(manifest,
            "apiVersion: tessarune/v1\nkind: Secret\nmetadata: {name: db}\n"
            "data: {PASSWORD: hunter2-in-secret}\n");
  // With body, a request's line is joined by its bodies: the one sent after "  > " and the one
  // received after "  < ".
  env["TESSARUNE_DEBUG"] = "body";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> hidden;  // texts the trace must not hold
    std::string masked;               // the end of a body line it must hold
  } cases[] = {
      {{"token", "create", "--name", "ci"},
       {kSecret},
       R"(  < {"id":"0b01","name":"ci","prefix":"tsr_5ecret5e","token":"****"})"},
      {{"apply", "-f", manifest},
       {"hunter2-in-secret"},
       R"("values":{"PASSWORD":"****"}})"},
      {{"create", "user", "dev@acme.test", "--password", "hunter2-user"},
       {"hunter2-user", "hunter2-echoed"},
       R"(  > {"email":"dev@acme.test","password":"****","platformAdmin":false})"},
      {{"configure", "--server", platform.url(), "--token", kSecret},
       {kSecret},
       R"(  < {"user":{"email":"dev@acme.test"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    auto r = run(c.args);
    ASSERT_TRUE(Succeeded(r));
    // The newline after c.masked pins it to the end of a line. Values are masked, not keys:
    // PASSWORD stays readable and its value becomes ****.
    EXPECT_THAT(r.err, HasSubstr(c.masked + "\n"));
    for (const std::string& text : c.hidden) EXPECT_THAT(r.err, Not(HasSubstr(text)));
    // The header's name in either letter case, its scheme and the run's own token would each give
    // a leak away.
    for (const char* text : {"Authorization", "authorization", "Bearer", kTestToken.c_str()}) {
      EXPECT_THAT(r.err, Not(HasSubstr(text)));
    }
  }
}

// An answer that does not decode may hold anything, a secret in a form the
// masks cannot find among it: the trace shows its size and why, never its
// bytes.
TEST_F(TraceTest, AnAnswerThatIsNoJSONShowsOnlyItsSizeAndWhy) {
  // The record is 72 bytes, 36 of them the secret; the sizes and columns below are worked out from
  // it.
  const std::string record = R"({"id":"0b01","name":"ci","token":")" + kSecret + R"("})";
  env["TESSARUNE_DEBUG"] = "body";
  // Cutting 3 bytes leaves 69, and the fault is at column 70, one past the end. With " trailing"
  // there are 72 + 9 = 81 bytes, and the t in column 74, after the space in column 73, is the
  // error. The byte-order mark makes 75 bytes, refused at column 1. The page has 40 bytes around
  // the secret, 76 in all, and is refused there too.
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string line;
  } cases[] = {
      {"cut short", 201, record.substr(0, record.size() - 3),
       "  < (" + std::to_string(record.size() - 3) + "B not shown, not JSON: line 1, column " +
           std::to_string(record.size() - 2) + ": incomplete JSON)"},
      {"bytes after the value", 201, record + " trailing",
       "  < (" + std::to_string(record.size() + 9) + "B not shown, not JSON: line 1, column " +
           std::to_string(record.size() + 2) + ": syntax error)"},
      {"led by a byte-order mark", 201, "\xEF\xBB\xBF" + record,
       "  < (" + std::to_string(record.size() + 3) +
           "B not shown, not JSON: line 1, column 1: syntax error)"},
      {"an error page", 502, "<html><body>upstream said " + kSecret + "</body></html>",
       "  < (" + std::to_string(kSecret.size() + 40) +
           "B not shown, not JSON: line 1, column 1: syntax error)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform.on("POST", api("/tokens"), c.status, c.body);
    auto r = run({"token", "create", "--name", "ci"});
    // Status 201 does not help: an answer that cannot be read fails the command, as no secret can
    // be taken from it.
    EXPECT_TRUE(Failed(r));
    EXPECT_THAT(r.err, HasSubstr("\n" + c.line + "\n"));
    EXPECT_THAT(r.err, Not(HasSubstr(kSecret)));
  }
}

// A request body is traced as it was sent: a number with the digits typed.
TEST_F(TraceTest, ARequestBodyShowsTheDigitsSent) {
  platform.on("POST", api("/projects"), 201, "{}");
  env["TESSARUNE_DEBUG"] = "body";
  auto r = run({"api", "/projects", "-F", "g=123456789012345678901234567890", "-F", "z=-0"});
  ASSERT_TRUE(Succeeded(r));
  // Thirty digits are more than a 64-bit integer or a double can hold exactly, and an integer -0
  // would lose its sign, so both show that the typed text is sent and not a parsed number.
  EXPECT_THAT(r.err, HasSubstr("\n  > {\"g\":123456789012345678901234567890,\"z\":-0}\n"));
}

TEST_F(TraceTest, BodiesReachTheTerminalOnlyAsEscapes) {
  // The name decodes to U+009B and ESC, which start terminal control sequences; the one with ESC
  // ]0; would set the window title.
  platform.json(shopPath("applications"), R"([{"name":"web\u009b2J\u001b]0;owned\u0007"}])");
  env["TESSARUNE_DEBUG"] = "body";
  auto r = run({"get", "applications", "-o", "name"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_THAT(r.err, HasSubstr("\n  < [{\"name\":\"web\\u009b2J\\u001b]0;owned\\u0007\"}]\n"));
  // C2 9B is U+009B in UTF-8: the raw character must not appear beside its escape.
  EXPECT_THAT(r.err, Not(HasSubstr("\xc2\x9b")));
}

TEST_F(TraceTest, BadSettingsFailBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> flags;
    std::map<std::string, std::string> vars;
    std::string message;
  } cases[] = {
      {{"--request-timeout", "0"}, {}, "--request-timeout must be longer than zero, not 0s"},
      {{"--request-timeout=-2s"}, {}, "--request-timeout must be longer than zero, not -2s"},
      {{}, {{"TESSARUNE_REQUEST_TIMEOUT", "soon"}},
       R"(TESSARUNE_REQUEST_TIMEOUT: invalid duration "soon")"},
      {{}, {{"TESSARUNE_REQUEST_TIMEOUT", "0s"}},
       "TESSARUNE_REQUEST_TIMEOUT must be longer than zero, not 0s"},
      {{}, {{"TESSARUNE_DEBUG", "verbose"}},
       R"(TESSARUNE_DEBUG must be 1 (a line for each request) or body (the bodies too), not "verbose")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // A copy for each case keeps one case's variables out of the next.
    Env e = env;
    for (const auto& [name, value] : c.vars) e[name] = value;
    std::vector<std::string> args = {"get", "applications"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const size_t before = platform.requests().size();
    EXPECT_TRUE(FailedWith(RunCli(args, e, "", clock.clock()), c.message));
    EXPECT_EQ(platform.requests().size(), before);
  }
  // The flag wins over the variable, which is then not read at all.
  env["TESSARUNE_REQUEST_TIMEOUT"] = "soon";
  EXPECT_TRUE(Succeeded(run({"get", "applications", "--request-timeout", "5s"})));
}

// A request that gets no answer ends after the time-out given, as an
// unreachable platform, whether the flag or the variable set it.
TEST(RequestTimeoutTest, EndsAStalledRequest) {
  HostileServer hostile;
  // The stall of 20 seconds is far longer than the time-out of 1s, so an end within 5 seconds
  // shows the time-out at work.
  hostile.on("/api/v1/projects", HostileServer::Hang(std::chrono::seconds(20), "[]"));
  TempDir home;
  const Env base = {{"HOME", home.path()},
                    {"TESSARUNE_CONFIG", home.file("config.yaml")},
                    {"TESSARUNE_SERVER", hostile.url()},
                    {"TESSARUNE_TOKEN", kTestToken}};
  struct Case {
    std::vector<std::string> args;
    std::string variable;
  } cases[] = {
      {{"get", "projects", "--request-timeout", "1s", "-v"}, ""},
      {{"-v", "get", "projects"}, "1s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    Env e = base;
    // The variable is set only for the case without the flag, so each case shows one of the two
    // ways alone.
    if (!c.variable.empty()) e["TESSARUNE_REQUEST_TIMEOUT"] = c.variable;
    const auto start = std::chrono::steady_clock::now();
    auto r = RunCli(c.args, e);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(Failed(r));
    // The lower bound shows that the request did wait for its second; 50ms of slack allows for
    // coarse timers.
    EXPECT_GE(took, std::chrono::milliseconds(950));
    EXPECT_LT(took, std::chrono::seconds(5));
    // The trace line, then the usual error of a platform that does not answer.
    const std::regex want(
        "GET /api/v1/projects failed (9[5-9][0-9]|1[0-9]{3})ms: Timeout was reached[^\n]*\n"
        "Error: cannot reach " + hostile.url() + ": Timeout was reached[^\n]*\n");
    // regex_match needs the whole of standard error to fit, so a further line would fail. The
    // pattern allows 950 to 1999ms, and [^\n]* leaves open the detail that may follow "Timeout was
    // reached".
    EXPECT_TRUE(std::regex_match(r.err, want)) << r.err;
  }
}

}  // namespace
}  // namespace tr::testing
