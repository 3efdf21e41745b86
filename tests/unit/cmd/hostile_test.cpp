// The CLI against a hostile or broken platform, and against an output that
// cannot be written: what reaches the terminal, what is refused, and how a
// failed write ends the command.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>

#include "base/output.h"
#include "base/strings.h"
#include "render/filter.h"
#include "command_test.h"
#include "hostile_server.h"

namespace tr::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A record name that retitles the terminal, clears it and forges a row, as
// JSON, and as it must be shown.
const std::string kHostileJSON = R"(web\u001b]0;owned\u0007\u001b[2J\r\nFAKE ROW)";
const std::string kHostileRaw = "web\x1b]0;owned\x07\x1b[2J\r\nFAKE ROW";
const std::string kHostileShown = "web\\x1b]0;owned\\x07\\x1b[2J\\r\\nFAKE ROW";

// Any control character but the line feed, DEL, or a C1 control in UTF-8.
bool hasControl(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if ((b < 0x20 && b != '\n') || b == 0x7F) return true;
    if (b == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F) return true;
  }
  return false;
}

class HostileAnswerTest : public ProjectTest {
 protected:
  HostileAnswerTest() {
    platform.json(shopPath("applications"),
                  R"([{"id":"a1","name":")" + kHostileJSON +
                      R"(","spec":{"type":"container\u009b2J"},"status":{"phase":"Running\u0085"}}])");
    platform.json(shopPath("repositories"), "[]");
    platform.on("DELETE", shopPath("applications/a1"), 204, "");
    platform.json(api("/auth/session"), R"({"user":{"email":")" + kHostileJSON + R"("}})");
  }
};

TEST_F(HostileAnswerTest, ControlCharactersReachTheTerminalOnlyAsEscapes) {
  struct Case {
    std::vector<std::string> args;
    std::string want;  // what the output must hold
  } cases[] = {
      {{"get", "applications"}, kHostileShown + "  container\\u009b2J"},
      {{"get", "applications", "-o", "name"}, "application/" + kHostileShown + "\n"},
      {{"describe", "application", "a1"}, "  Name:        " + kHostileShown + "\n"},
      {{"describe", "application", "a1"}, "  Phase:       Running\\u0085\n"},
      {{"whoami"}, "Email            " + kHostileShown + "\n"},
      {{"delete", "application", "a1"}, "application/" + kHostileShown + " deleted\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    auto r = run(c.args);
    ASSERT_TRUE(Succeeded(r));
    EXPECT_FALSE(hasControl(r.out)) << r.out;
    EXPECT_THAT(r.out, HasSubstr(c.want));
    EXPECT_THAT(r.out, Not(HasSubstr("\nFAKE ROW")));
  }
}

TEST_F(HostileAnswerTest, DocumentsKeepTheDataExact) {
  for (const char* format : {"json", "yaml"}) {
    auto r = run({"get", "applications", "a1", "-o", format});
    ASSERT_TRUE(Succeeded(r));
    EXPECT_FALSE(hasControl(r.out)) << r.out;  // the writers escape, never drop
  }
  auto r = run({"get", "applications", "-o", "json"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(boost::json::parse(r.out).at(0).at("name").as_string(), kHostileRaw);
}

TEST_F(HostileAnswerTest, ErrorLinesShowEscapesKeepLineFeedsAndTheWholeMessage) {
  struct Case {
    std::string body, want;
  } cases[] = {
      {R"({"error":"boom\u001b[2J\r\nsecond line"})", "boom\\x1b[2J\\r\nsecond line"},
      {R"({"error":"visible\u0000hidden"})", "visible\\x00hidden"},
      {"plain \x1b]0;owned\x07 text", "plain \\x1b]0;owned\\x07 text"},
  };
  for (const auto& c : cases) {
    platform.on("GET", shopPath("applications"), 500, c.body);
    auto r = run({"get", "applications"});
    EXPECT_TRUE(FailedWith(r, c.want)) << c.body;
    EXPECT_EQ(r.err, "Error: " + c.want + "\n");
  }
}

// A platform that echoes the caller's token gets it shown as **** in every
// line the run writes on standard error: the error, its hints, the trace.
TEST_F(HostileAnswerTest, TheRunsTokenNeverShowsOnStandardError) {
  const std::string other = "tsr_configured-token-0123456789";
  platform.on("GET", shopPath("applications"), 403,
              R"({"error":"token )" + kTestToken + R"( may not list applications"})");
  platform.on("GET", api("/auth/session"), 401, R"({"error":")" + other + R"( is revoked"})");
  struct Case {
    std::vector<std::string> args;
    std::string err;  // the error line
  } cases[] = {
      {{"get", "applications"}, "Error: token **** may not list applications\n"},
      {{"get", "applications", "-v"}, "Error: token **** may not list applications\n"},
      {{"configure", "--server", platform.url(), "--token", other},
       "Error: configuration saved, but the platform rejected the credential: **** is revoked\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Join(c.args, " "));
    auto r = run(c.args);
    EXPECT_TRUE(Failed(r));
    EXPECT_THAT(r.err, HasSubstr(c.err));
    EXPECT_THAT(r.err, Not(HasSubstr(kTestToken)));
    EXPECT_THAT(r.err, Not(HasSubstr(other)));
  }
}

TEST_F(HostileAnswerTest, ABadCharacterCostsOneCharacterNotTheListing) {
  platform.json(shopPath("applications"),
                "[{\"id\":\"a1\",\"name\":\"caf\xe9\"},{\"id\":\"a2\",\"name\":\"api\"}]");
  auto r = run({"get", "applications", "-o", "name"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out, "application/caf\xEF\xBF\xBD\napplication/api\n");
}

TEST_F(HostileAnswerTest, RefusesNumbersOutOfRangeAndDeepNesting) {
  platform.json(shopPath("applications"), R"([{"id":"a1","name":"web","spec":{"replicas":1e99999}}])");
  for (const char* format : {"table", "json"}) {
    EXPECT_TRUE(FailedWith(run({"get", "applications", "-o", format}),
                           "the answer holds a number beyond the range of a 64-bit float"));
  }
  platform.json(shopPath("applications"), std::string(900, '[') + std::string(900, ']'));
  EXPECT_TRUE(FailedWith(run({"get", "applications", "-o", "json"}),
                         "the answer nests arrays and objects deeper than 128 levels"));
}

// ---- server URLs --------------------------------------------------------------------

// A listed record without a usable identifier is never addressed: no
// request goes to its collection's own path, to a path with an empty
// segment, or with an empty identifier in its body.
TEST_F(ProjectTest, RecordsWithoutAnIdentifierAreNeverAddressed) {
  platform.json(api("/projects"), kProjectsJSON.substr(0, kProjectsJSON.size() - 1) +
                                      R"(,{"name":"noid"}])");
  platform.json(shopPath("applications"),
                R"([{"name":"web"},{"id":"","name":"api"},{"id":" ","name":"worker"},)"
                R"({"id":"a9","name":"ok"}])");
  platform.json(shopPath("builds"), R"([{"name":"ok-1","spec":{"applicationID":"a9"}}])");
  platform.json(shopPath("releases"), R"([{"name":"web-r1","createdAt":"2026-01-01T00:00:00Z"}])");
  platform.json(shopPath("repositories"), R"([{"name":"src"}])");
  platform.json(shopPath("members"), R"([{"email":"dev@shop.test"}])");
  platform.json(api("/tokens"), R"([{"name":"ci","prefix":"tsr_aaaaaaaa"}])");
  platform.json(api("/users"), R"([{"email":"dev@shop.test"}])");
  platform.json(api("/tenants"), R"([{"name":"acme"}])");
  const std::string none = "\" has no identifier; nothing was changed";
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"delete", "application", "web"}, "the stored application \"web" + none},
      {{"delete", "application", "api"}, "the stored application \"api" + none},
      {{"delete", "application", "worker"}, "the stored application \"worker" + none},
      {{"delete", "member", "dev@shop.test"}, "the stored member \"dev@shop.test" + none},
      {{"token", "revoke", "ci"}, "the stored token \"ci" + none},
      {{"build", "web"}, "the stored application \"web" + none},
      {{"logs", "ok-1"}, "the stored build \"ok-1" + none},
      {{"logs", "--application", "ok"}, "the stored build \"ok-1" + none},
      {{"logs", "--application", "web"}, "the stored application \"web" + none},
      {{"release", "approve", "web-r1"}, "the stored release \"web-r1" + none},
      {{"release", "rollback", "--latest"}, "the stored release \"web-r1" + none},
      {{"release", "list", "--application", "api"}, "the stored application \"api" + none},
      {{"create", "member", "--user", "dev@shop.test"}, "the stored user \"dev@shop.test" + none},
      {{"create", "project", "new", "--tenant", "acme"}, "the stored tenant \"acme" + none},
      {{"create", "application", "new", "--repository", "src"},
       "the stored repository \"src" + none},
      {{"get", "applications", "-p", "noid"}, "the stored project \"noid" + none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    platform.clear();
    EXPECT_TRUE(FailedWith(run(c.args), c.error));
    for (const Recorded& q : platform.requests()) {
      EXPECT_EQ(q.method, "GET") << q.path;
      EXPECT_THAT(q.path, Not(HasSubstr("//")));
    }
  }
}

TEST_F(CommandTest, ServerURLsNeverShowUserInformation) {
  env["TESSARUNE_SERVER"] = "https://u:tsr_SECRET@platform.example.com";
  auto r = run({"version"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_THAT(r.out, HasSubstr("\nserver: https://***@platform.example.com\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("SECRET")));

  env["TESSARUNE_SERVER"] = "u:tsr_SECRET@platform.example.com:8443";
  r = run({"get", "projects"});
  EXPECT_TRUE(FailedWith(
      r, R"("***@platform.example.com:8443" is not a platform URL; use http(s)://host[:port])"));
}

// ---- a broken or misbehaving platform --------------------------------------------------

TEST(HostileServerTest, BrokenAnswersFailWithOneErrorLine) {
  HostileServer hostile;
  const std::string list = R"([{"id":"p1","name":"shop"},{"id":"p2","name":"other"}])";
  struct Case {
    const char* what;
    HostileServer::Act act;
    const char* hint = nullptr;  // the one advice line after the error line, if any
  } cases[] = {
      {"reset mid-body", HostileServer::ResetMidBody(list)},
      {"short body", HostileServer::ShortBody(list, list.size() + 100)},
      {"oversized body", HostileServer::Oversized(9u * 1024 * 1024)},
      {"html error page",
       HostileServer::HtmlError(502, "<html><title>\x1b]0;owned\x07</title>Bad Gateway</html>"),
       "Hint: the server answered with a web page"},
  };
  TempDir home;
  Env env{{"HOME", home.path()},
          {"TESSARUNE_CONFIG", home.file("config.yaml")},
          {"TESSARUNE_SERVER", hostile.url()},
          {"TESSARUNE_TOKEN", kTestToken}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    hostile.on("/api/v1/projects", c.act);
    auto r = RunCli({"get", "projects"}, env);
    EXPECT_TRUE(Failed(r));
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, StartsWith("Error: "));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.hint ? 2 : 1) << r.err;
    if (c.hint) {
      EXPECT_THAT(r.err, HasSubstr(std::string("\n") + c.hint));
    }
    EXPECT_FALSE(hasControl(r.err)) << r.err;
  }
  // A body that is no web page is the message, shown with its escapes.
  hostile.on("/api/v1/projects", HostileServer::Answer(502, "<b>\x1b[2J</b>", "text/plain"));
  EXPECT_TRUE(FailedWith(RunCli({"get", "projects"}, env), "<b>\\x1b[2J</b>"));

  // A stalled answer that resumes within the time-out is read whole.
  hostile.on("/api/v1/projects", HostileServer::Stall(list, std::chrono::milliseconds(300)));
  auto r = RunCli({"get", "projects", "-o", "name"}, env);
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out, "project/shop\nproject/other\n");
}

TEST(HostileServerTest, AListingCutAtTheLimitPrintsNothingInAnyFormat) {
  // Records read as they arrive are printed only once the whole answer was
  // read: a clean listing that runs past 8 MiB fails as it always did, with
  // nothing on standard output, whatever had been read of it.
  HostileServer hostile;
  hostile.on("/api/v1/projects", HostileServer::Flood(R"({"id":"p1","name":"shop"})", 9u << 20));
  TempDir home;
  Env env{{"HOME", home.path()},
          {"TESSARUNE_CONFIG", home.file("config.yaml")},
          {"TESSARUNE_SERVER", hostile.url()},
          {"TESSARUNE_TOKEN", kTestToken}};
  for (const char* format : {"table", "name", "json", "yaml"}) {
    auto r = RunCli({"get", "projects", "-o", format}, env);
    EXPECT_TRUE(FailedWith(r, "the answer of GET /api/v1/projects is larger than 8 MiB")) << format;
    EXPECT_EQ(r.out, "") << format;
  }
}

TEST(HostileServerTest, CrossHostRedirectGetsNoToken) {
  HostileServer hostile;
  FakePlatform other;  // reached as localhost: another host than 127.0.0.1
  other.json("/api/v1/projects", R"([{"id":"p1","name":"elsewhere"}])");
  hostile.on("/api/v1/projects", HostileServer::Redirect(
                                     302, "http://localhost:" + std::to_string(other.port()) +
                                              "/api/v1/projects"));
  TempDir home;
  auto r = RunCli({"get", "projects", "-o", "name"},
                  {{"HOME", home.path()},
                   {"TESSARUNE_CONFIG", home.file("config.yaml")},
                   {"TESSARUNE_SERVER", hostile.url()},
                   {"TESSARUNE_TOKEN", kTestToken}});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(hostile.requests(), std::vector<std::string>{"GET /api/v1/projects"});
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_FALSE(other.requests()[0].has("authorization"));
}

// ---- a flood of small values --------------------------------------------------------

// What a run of the program took: its exit status (-1 when a signal ended it),
// its standard error, and its peak resident memory in bytes.
struct Spawned {
  int status = -1;
  std::string err;
  long peak = 0;
};

// spawn runs the built program with args and env, standard output to
// /dev/null.
Spawned spawn(const std::vector<std::string>& args, const Env& env, const TempDir& dir) {
  const std::string errFile = dir.file("stderr");
  std::vector<std::string> argText{CliBinary()};
  argText.insert(argText.end(), args.begin(), args.end());
  std::vector<std::string> envText;
  for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
  std::vector<char*> argv, envp;
  for (auto& a : argText) argv.push_back(a.data());
  for (auto& e : envText) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (null < 0 || err < 0 || dup2(null, 1) < 0 || dup2(err, 2) < 0) _exit(127);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  Spawned r;
  int raw = 0;
  rusage usage {};
  if (pid < 0 || wait4(pid, &raw, 0, &usage) != pid) return r;
  if (WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
  r.peak = usage.ru_maxrss * 1024;  // the largest of the program and its children
  std::ifstream in(errFile);
  std::stringstream text;
  text << in.rdbuf();
  r.err = text.str();
  return r;
}

// An answer of the largest size read, packed with the smallest values there
// are, costs at most 40 times its size in memory, in every format; --jq stays
// within its own memory budget.
TEST(FloodTest, MemoryStaysWithinFortyTimesTheAnswer) {
  if (UnderSanitizers()) {
    GTEST_SKIP() << "AddressSanitizer's allocator has memory figures of its own";
  }
  constexpr size_t kAnswer = size_t{8} << 20;
  HostileServer hostile;
  TempDir dir;
  const Env env{{"HOME", dir.path()},
                {"TESSARUNE_CONFIG", dir.file("config.yaml")},
                {"TESSARUNE_SERVER", hostile.url()},
                {"TESSARUNE_TOKEN", kTestToken}};
  const std::vector<std::vector<std::string>> everyFormat = {
      {}, {"-o", "name"}, {"-o", "json"}, {"-o", "yaml"}};
  // Every format shares the decoding; the table adds its cells. So every
  // format runs on the shape with the most records, the table and JSON on
  // the rest.
  struct Shape {
    const char* name;
    HostileServer::Act answer;
    std::vector<std::vector<std::string>> formats;
  } shapes[] = {
      {"empty records", HostileServer::Flood("{}", kAnswer), everyFormat},
      {"a record of one-digit numbers", HostileServer::Flood("0", kAnswer, R"([{"tags":[)", "]}]"),
       {{}, {"-o", "json"}}},
      {"records of one empty text", HostileServer::Flood(R"({"a":""})", kAnswer),
       {{}, {"-o", "json"}}},
      {"a record of empty texts", HostileServer::Flood(R"("")", kAnswer, R"([{"tags":[)", "]}]"),
       {{}, {"-o", "json"}}},
  };
  for (const auto& shape : shapes) {
    hostile.on("/api/v1/projects", shape.answer);
    for (const auto& format : shape.formats) {
      std::vector<std::string> args{"get", "projects"};
      args.insert(args.end(), format.begin(), format.end());
      SCOPED_TRACE(std::string(shape.name) + ", " + (format.empty() ? "table" : format.back()));
      const Spawned r = spawn(args, env, dir);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_LE(r.peak, static_cast<long>(40 * kAnswer));
    }
  }
  // --jq holds its values in a form of its own, inside its own budget (a
  // filter that needs more ends with an error line: tests/unit/render).
  hostile.on("/api/v1/projects", shapes[3].answer);
  const Spawned r = spawn({"get", "projects", "--jq", ".[0].tags | length"}, env, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_LE(r.peak, static_cast<long>(render::Filter::kMemoryLimit));
}

// ---- standard output that cannot be written -------------------------------------------

// Runs args in-process with standard output written through an FdBuf to fd.
Result runTo(int fd, const std::vector<std::string>& args, const Env& env) {
  FdBuf buf(fd);
  std::ostream out(&buf);
  std::istringstream in;
  std::ostringstream err;
  Result r;
  r.status = cmd::Execute(args, in, out, err, env);
  r.err = err.str();
  return r;
}

class BrokenOutputTest : public ProjectTest {
 protected:
  BrokenOutputTest() {
    platform.json(shopPath("applications"), R"([{"id":"a1","name":"web"},{"id":"a2","name":"api"}])");
    platform.json(shopPath("repositories"), "[]");
    platform.on("DELETE", shopPath("applications/a1"), 204, "");
    platform.on("DELETE", shopPath("applications/a2"), 204, "");
  }
};

TEST_F(BrokenOutputTest, AFullDeviceFailsTheCommand) {
  int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  for (const char* format : {"table", "json", "yaml", "name"}) {
    auto r = runTo(full, {"get", "applications", "-o", format}, env);
    EXPECT_TRUE(FailedWith(r, "writing standard output: no space left on device")) << format;
  }
  // A confirmation that cannot be written stops the command before it does more.
  platform.clear();
  auto r = runTo(full, {"delete", "application", "a1", "a2"}, env);
  EXPECT_TRUE(FailedWith(r, "writing standard output: no space left on device"));
  EXPECT_EQ(platform.count("DELETE", shopPath("applications/a1")), 1);
  EXPECT_EQ(platform.count("DELETE", shopPath("applications/a2")), 0);
  ::close(full);
}

TEST_F(BrokenOutputTest, AStreamInErrorFailsAndAClosedPipeEndsQuietly) {
  std::ostringstream broken;
  broken.setstate(std::ios::badbit);
  std::istringstream in;
  std::ostringstream err;
  EXPECT_EQ(cmd::Execute({"version", "--short"}, in, broken, err, env), 1);
  EXPECT_EQ(err.str(), "Error: writing standard output: write failed\n");

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);  // nobody reads
  auto previous = std::signal(SIGPIPE, SIG_IGN);
  auto r = runTo(fds[1], {"get", "applications"}, env);
  std::signal(SIGPIPE, previous);
  ::close(fds[1]);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
}

TEST(BrokenOutputBinaryTest, TheProgramReportsAFullDevice) {
  TempDir dir;
  const std::string cmd = "TESSARUNE_CONFIG=" + dir.file("config.yaml") + " timeout 10 " +
                          CliBinary() + " version 2>&1 >/dev/full";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string err;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) err += buf;
  int raw = pclose(p);
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  EXPECT_EQ(err, "Error: writing standard output: no space left on device\n");
}

}  // namespace
}  // namespace tr::testing
