// Starting the emulator: the executable's start-up lines and signals, HTTPS,
// the generated data set and option checks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <boost/json.hpp>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>

#include "base/error.h"
#include "client/client.h"
#include "emulator.h"
#include "child.h"
#include "test_support.h"

namespace tr::testing {
namespace {

namespace json = boost::json;
using ::testing::HasSubstr;

int SessionStatus(int port, const std::string& token) {
  httplib::Client c("127.0.0.1", port);
  auto res = c.Get("/api/v1/auth/session", {{"Authorization", "Bearer " + token}});
  return res ? res->status : 0;
}

TEST(EmulatorProgram, PrintsItsURLAndTokenThenServesUntilTerminated) {
  Child child({"--port", "0", "--sample"});
  std::smatch m;
  std::string first = child.Line();
  static const std::regex listening(R"(listening on http://127\.0\.0\.1:(\d+))");
  ASSERT_TRUE(std::regex_match(first, m, listening)) << first;
  int port = std::stoi(m[1]);
  std::string second = child.Line();
  ASSERT_TRUE(second.starts_with("admin token: ")) << second;
  std::string token = second.substr(13);
  EXPECT_TRUE(token.starts_with(client::kTokenPrefix));
  EXPECT_EQ(SessionStatus(port, token), 200);
  EXPECT_EQ(SessionStatus(port, token + "x"), 401);
  EXPECT_EQ(child.Stop(SIGTERM), 0);
}

TEST(EmulatorProgram, TakesTheAdminTokenFromTheFlagOrTheEnvironment) {
  {
    Child child({"--admin-token", "flag-token"}, {"TESSARUNE_EMULATOR_ADMIN_TOKEN=env-token"});
    int port = PortOf(child.Line());
    EXPECT_EQ(child.Line(), "admin token: flag-token");
    EXPECT_EQ(SessionStatus(port, "flag-token"), 200);
    EXPECT_EQ(SessionStatus(port, "env-token"), 401);
    EXPECT_EQ(child.Stop(SIGINT), 0);
  }
  Child child({}, {"TESSARUNE_EMULATOR_ADMIN_TOKEN=env-token"});
  child.Line();
  EXPECT_EQ(child.Line(), "admin token: env-token");
}

// Every flag --help lists is in the manual page.
TEST(EmulatorProgram, TheManualPageTellsEveryFlag) {
  Child child({"--help"});
  const std::string page = ReadFile(DocsDir() + "/man/tessarune-emulator.1");
  int flags = 0;
  std::istringstream help(child.Rest());
  for (std::string line; std::getline(help, line);) {
    static const std::regex flag(R"(^  (-h, )?--([a-z-]+))");
    std::smatch m;
    if (!std::regex_search(line, m, flag)) continue;
    ++flags;
    std::string roff;
    for (char c : "--" + m[2].str()) roff += c == '-' ? "\\-" : std::string(1, c);
    EXPECT_THAT(page, HasSubstr("\\fB" + roff + "\\fP")) << m[2];
  }
  EXPECT_GT(flags, 10);
  EXPECT_EQ(child.Wait(), 0);
}

TEST(EmulatorProgram, RefusesBadArguments) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--port", "x"}, {"--port", "70000"}, {"--records", "-1"}, {"--tls-cert", "a.pem"},
           {"--bogus"}, {"--port"}, {"--sample=yes"}, {"--build-seconds", "-1"},
           {"--build-seconds", "2", "--polls-per-phase", "1"}, {"--user", "dev@example.test:root"},
           {"--user", "dev@example.test", "--user", "DEV@example.test"}, {"--user", "no-address"},
           {"--state", ""}, {"--load", "/nonexistent/manifests"}}) {
    Child child(args);
    EXPECT_EQ(child.Line(), "") << "nothing on standard output for " << args[0];
    EXPECT_EQ(child.Wait(), 1) << args[0];
  }
}

TEST(EmulatorServer, ServesHTTPSWithTheGivenCertificate) {
  TempDir dir;
  std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " +
                    dir.file("key.pem") + " -out " + dir.file("cert.pem") + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "openssl could not make a test certificate";
  emulator::Options o;
  o.adminToken = "tls-admin";
  o.tlsCert = dir.file("cert.pem");
  o.tlsKey = dir.file("key.pem");
  emulator::Emulator e(o);
  e.Start();
  EXPECT_TRUE(e.URL().starts_with("https://127.0.0.1:"));
  httplib::SSLClient c("127.0.0.1", e.Port());
  c.enable_server_certificate_verification(false);
  auto res = c.Get("/api/v1/auth/session", {{"Authorization", "Bearer tls-admin"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  e.Stop();

  o.tlsKey = dir.file("missing.pem");
  emulator::Emulator broken(o);
  EXPECT_THROW(broken.Start(), tr::Error);
}

TEST(EmulatorServer, GeneratesALargeDataSet) {
  emulator::Options o;
  o.records = 300;
  emulator::Emulator e(o);
  std::string pid = e.IdOf("/projects", "bench-project");
  ASSERT_FALSE(pid.empty());
  auto apps = e.List("/projects/" + pid + "/applications");
  ASSERT_EQ(apps.size(), 300u);
  std::string repo = e.IdOf("/projects/" + pid + "/repositories", "bench-repo");
  EXPECT_EQ(apps[0].at("spec").at("repositoryID").as_string(), repo);
  EXPECT_EQ(e.List("/projects/" + pid + "/secrets").size(), 300u);
  EXPECT_EQ(e.List("/users").size(), 301u);  // and the administrator
}

TEST(EmulatorServer, ChecksItsOptions) {
  auto bad = [](auto change) {
    emulator::Options o;
    change(o);
    return o;
  };
  EXPECT_THROW(emulator::Emulator(bad([](auto& o) { o.port = -1; })), tr::Error);
  EXPECT_THROW(emulator::Emulator(bad([](auto& o) { o.records = -5; })), tr::Error);
  EXPECT_THROW(emulator::Emulator(bad([](auto& o) { o.tlsCert = "x"; })), tr::Error);
  EXPECT_THROW(emulator::Emulator(bad([](auto& o) { o.adminToken = "two words"; })), tr::Error);
  // Two emulators cannot share a port.
  emulator::Emulator first(emulator::Options{});
  first.Start();
  emulator::Options same;
  same.port = first.Port();
  emulator::Emulator second(same);
  EXPECT_THROW(second.Start(), tr::Error);
}

TEST(EmulatorServer, GeneratedAdminTokensAreRandom) {
  emulator::Emulator a(emulator::Options{}), b(emulator::Options{});
  EXPECT_NE(a.AdminToken(), b.AdminToken());
  EXPECT_TRUE(a.AdminToken().starts_with(client::kTokenPrefix));
  EXPECT_GE(a.AdminToken().size(), client::kTokenPrefix.size() + 32);
}

}  // namespace
}  // namespace tr::testing
