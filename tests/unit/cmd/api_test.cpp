// api: one raw request to the scripted platform, and the refusals that keep
// the token on the context's server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_test.h"
#include "test_support.h"

namespace tr::testing {
namespace {

// Runs the api command with many argument lists against a scripted platform and compares the
// request that arrives, or the error that stops it, with the expected text. The fixture supplies
// run, which executes a command line with optional standard input, sent, which lists the requests
// received as text, and platform, which holds both the scripted answers and the log. Accepted and
// refused lines are tables of cases; two further tests cover how an answer is printed and how a
// failed one becomes the command's error. Answers have to be scripted before the run that needs
// them.
class ApiTest : public CommandTest {};

TEST_F(ApiTest, SendsTheRequestTheLineDescribes) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    // What the command reads as standard input; it matters for the cases with "--input -".
    std::string input;
    // Method, full path and, if there is one, the body, in the form sent() gives. Bodies are
    // compared as text, so key order and the spelling of numbers count.
    std::string sent;
  };
  // A field splits at its first "=", so "eq=a=b" gives key eq and value a=b. A value that reads as
  // a JSON number, true, false or null goes out as that; 007 is no JSON number because of its
  // leading zeros, and stays text. Typed quotes are part of the text, so t="7" arrives with them.
  // Numbers are passed on as written: -0, 1E3 and the thirty digits of g would change if they went
  // through a double, and 1e-400 would become 0.
  const std::vector<Case> cases = {
      {"a path under the base", {"api", "/auth/session"}, "", "GET /api/v1/auth/session"},
      {"no leading slash", {"api", "projects"}, "", "GET /api/v1/projects"},
      {"the base written out", {"api", "/api/v1/projects"}, "", "GET /api/v1/projects"},
      {"method in any case",
       {"api", "-X", "delete", "/projects/p1"},
       "",
       "DELETE /api/v1/projects/p1"},
      {"fields make an object; scalars keep their type, the rest is text",
       {"api", "-X", "PUT", "/settings/observability", "-F", "retentionSeconds=86400", "-F",
        "storageDir=/var/x", "-F", "on=true", "-F", "none=null", "-F", "zip=007", "-F", "eq=a=b"},
       "",
       R"(PUT /api/v1/settings/observability {"retentionSeconds":86400,"storageDir":"/var/x",)"
       R"("on":true,"none":null,"zip":"007","eq":"a=b"})"},
      {"numbers keep the digits typed",
       {"api", "-X", "PUT", "/projects/p1", "-F", "g=123456789012345678901234567890", "-F",
        "z=-0", "-F", "r= 1.50", "-F", "e=1E3", "-F", "t=\"7\"", "-F", "tiny=1e-400"},
       "",
       R"(PUT /api/v1/projects/p1 {"g":123456789012345678901234567890,"z":-0,"r":1.50,"e":1E3,)"
       R"("t":"\"7\"","tiny":1e-400})"},
      {"a body means POST", {"api", "/projects", "-F", "name=web"}, "",
       R"(POST /api/v1/projects {"name":"web"})"},
      {"a DELETE may carry one", {"api", "-X", "DELETE", "/projects/p1", "-F", "force=true"}, "",
       R"(DELETE /api/v1/projects/p1 {"force":true})"},
      {"a YAML body from standard input",
       {"api", "/projects", "--input", "-"},
       "name: web\nreplicas: 2\n",
       R"(POST /api/v1/projects {"name":"web","replicas":2})"},
      {"a JSON body keeps its numbers",
       {"api", "-X", "PUT", "/projects/p1", "--input", "-"},
       R"({"name":"web","ratio":0.5})",
       R"(PUT /api/v1/projects/p1 {"name":"web","ratio":0.5})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the log, so that sent() below holds the request of this case alone. The answers are
    // scripted again after it in each round.
    platform.clear();
    // Every case gets all the routes, so a request with the wrong method or path can still succeed
    // and is then caught by the comparison, which shows what was really sent.
    platform.on("GET", api("/auth/session"), 200, "{}");
    platform.on("GET", api("/projects"), 200, "[]");
    platform.on("DELETE", api("/projects/p1"), 204, "");
    platform.on("PUT", api("/projects/p1"), 200, "{}");
    platform.on("PUT", api("/settings/observability"), 200, "{}");
    platform.on("POST", api("/projects"), 201, "{}");
    auto r = run(c.args, c.input);
    ASSERT_TRUE(Succeeded(r));
    // The whole list is compared, so an extra request fails the case just as a wrong one does.
    EXPECT_EQ(sent(), std::vector<std::string>{c.sent});
  }
}

TEST_F(ApiTest, RefusesBeforeSendingAnything) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string error;
  };
  // Paths are judged with their percent-escapes in mind: %2E%2e stands for ".." and %2F for a
  // slash, so both are refused like the plain forms. Numbers are refused when too large, as 1e999
  // is, but also for an exponent of absurd length, even where the value would be zero. Errors
  // about a field name its key and not its value, which may be a password; a key that is not UTF-8
  // is not repeated either. Positions in the input count from 1: in "name: caf" the value starts
  // at column 7.
  const std::vector<Case> cases = {
      {{"api", "http://elsewhere.example/api/v1/projects"}, "",
       R"("http://elsewhere.example/api/v1/projects" is a URL; give a path under the API base, )"
       "such as /projects (requests go to the context's server only)"},
      {{"api", "//elsewhere.example/x"}, "",
       R"("//elsewhere.example/x" is a URL; give a path under the API base, such as /projects )"
       "(requests go to the context's server only)"},
      {{"api", "/projects/../../admin"}, "",
       R"("/projects/../../admin" leaves the API base; ".", ".." and encoded slashes are refused)"},
      {{"api", "/projects/%2E%2e/x"}, "",
       R"("/projects/%2E%2e/x" leaves the API base; ".", ".." and encoded slashes are refused)"},
      {{"api", "/projects/a%2Fb"}, "",
       R"("/projects/a%2Fb" leaves the API base; ".", ".." and encoded slashes are refused)"},
      {{"api", "/projects/./x"}, "",
       R"("/projects/./x" leaves the API base; ".", ".." and encoded slashes are refused)"},
      {{"api", "/projects#x"}, "",
       R"("/projects#x" holds a blank, a control character, "#" or "\"; percent-encode it )"
       "(%20 for a blank)"},
      {{"api", "/pro jects"}, "",
       R"("/pro jects" holds a blank, a control character, "#" or "\"; percent-encode it )"
       "(%20 for a blank)"},
      {{"api", " "}, "", "api needs a path under the API base, such as /projects"},
      {{"api", "-X", "GE T", "/projects"}, "",
       R"("GE T" is not an HTTP method; use GET, POST, PUT, PATCH or DELETE)"},
      {{"api", "/projects", "-o", "name"}, "",
       "api prints the answer as JSON or YAML; use -o json or -o yaml"},
      {{"api", "/projects", "-F", "a=1", "--input", "-"}, "{}",
       "--input and -F cannot be combined; put every field in the input"},
      // The HTTP stack would send them as a POST.
      {{"api", "-X", "GET", "/projects", "--input", "-"}, "{}",
       "a GET request carries no body; leave out --input, or pass -X POST, PUT or PATCH"},
      {{"api", "-X", "head", "/projects", "-F", "a=1"}, "",
       "a HEAD request carries no body; leave out -F, or pass -X POST, PUT or PATCH"},
      {{"api", "/projects", "-F", "=1"}, "", R"(-F wants key=value, got "=1")"},
      {{"api", "/projects", "-F", "novalue"}, "", R"(-F wants key=value, got "novalue")"},
      {{"api", "/projects", "-F", "a=1", "-F", "a=2"}, "", R"(-F "a" is given twice)"},
      {{"api", "/projects", "-F", "pw=s3cr\xe9t"}, "", R"(-F "pw": not UTF-8 text)"},
      {{"api", "/projects", "-F", "huge=1e999"}, "",
       R"(-F "huge": a number beyond the range of a 64-bit float)"},
      {{"api", "/projects", "-F", "huge=-1E323456787345"}, "",
       R"(-F "huge": a number beyond the range of a 64-bit float)"},
      {{"api", "/projects", "-F", "zero=0E451322222222222222222222222"}, "",
       R"(-F "zero": a number beyond the range of a 64-bit float)"},
      {{"api", "/projects", "-F", "\xe9=1"}, "", "-F: a key is not UTF-8 text"},
      {{"api", "/projects", "--input", "-"}, "a: 1\n---\nb: 2\n",
       "standard input: the body must be one JSON or YAML document"},
      // Read as manifests are.
      {{"api", "/projects", "--input", "-"}, "name: caf\xe9\n",
       "standard input: line 1, column 7: name: not UTF-8 text"},
      {{"api", "/projects", "--input", "-"}, "a: 1\na: 2\n",
       "standard input: line 2, column 1: a: duplicate key; the first is on line 1"},
      {{"api", "/projects", "--input", "-"}, ",\n",
       "standard input: line 1, column 1: a document cannot start here"},
      {{"api", "/projects", "--input", "-"}, "a: [1\n",
       "standard input: line 2, column 1: not JSON or YAML: end of sequence flow not found"},
  };
  for (const Case& c : cases) {
    // The last argument labels the case, as these have no name. Several share "-" and are told
    // apart by the error they expect.
    SCOPED_TRACE(c.args.back());
    auto r = run(c.args, c.input);
    EXPECT_TRUE(FailedWith(r, c.error));
  }
  // Checked once after the loop: the log is not cleared between cases, so a single request from
  // any of them would show here.
  EXPECT_TRUE(platform.requests().empty());
}

// The keys are chosen so that sorting would show: alphabetically, expires would come before user,
// and email before id. The one scripted answer serves the three runs, which differ in output
// options alone.
TEST_F(ApiTest, PrintsTheAnswerInThePlatformsKeyOrder) {
  platform.json(api("/auth/session"), R"({"user":{"id":"u1","email":"a@b.c"},"expires":3})");
  auto r = run({"api", "/auth/session"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out,
            "{\n  \"user\": {\n    \"id\": \"u1\",\n    \"email\": \"a@b.c\"\n  },\n"
            "  \"expires\": 3\n}\n");

  r = run({"api", "/auth/session", "-o", "yaml"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out, "user:\n    id: u1\n    email: a@b.c\nexpires: 3\n");

  r = run({"api", "/auth/session", "--jq", ".user.email"});
  ASSERT_TRUE(Succeeded(r));
  // A text picked by --jq is printed bare, without JSON quotes, so a script can use it directly.
  EXPECT_EQ(r.out, "a@b.c\n");

  // An empty answer prints nothing.
  platform.on("DELETE", api("/projects/p1"), 204, "");
  r = run({"api", "-X", "DELETE", "/projects/p1"});
  ASSERT_TRUE(Succeeded(r));
  // Not even a newline is printed, and the command still succeeds.
  EXPECT_EQ(r.out, "");
}

// The message is taken from the "error" member of the answer's body and printed without the status
// code.
TEST_F(ApiTest, AnAnswerOutside2xxIsTheCommandsError) {
  platform.on("GET", api("/nope"), 404, R"({"error":"no such endpoint: /api/v1/nope"})");
  EXPECT_TRUE(FailedWith(run({"api", "/nope"}), "no such endpoint: /api/v1/nope"));
}

}  // namespace
}  // namespace tr::testing
