// The base of every unit test of a command: a scripted loopback platform, a
// temporary home holding no context file yet, a fake clock, and an
// environment that points the CLI at the platform with a token. run()
// executes one command line in-process through Execute.
//
//   class WidgetTest : public CommandTest {};
//   TEST_F(WidgetTest, ListsWidgets) {
//     platform.json(api("/widgets"), R"([{"id":"w1","name":"one"}])");
//     auto r = run({"get", "widgets"});
//     ASSERT_TRUE(Succeeded(r));
//     EXPECT_EQ(sent(), (std::vector<std::string>{"GET /api/v1/widgets"}));
//   }
//
// Tests of project kinds derive from ProjectTest, whose default project is
// "shop" (identifier kShop) and whose platform lists the projects shop and
// Équipe.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/env.h"
#include "cmd/app.h"
#include "fake_platform.h"
#include "test_support.h"

namespace tr::testing {

inline const std::string kTestToken = "tsr_unit-test-token";
// A token of the platform's own form (36 bytes).
inline const std::string kToken = "tsr_0123456789abcdef0123456789abcdef";

// Identifiers of the shop project and of another project.
inline const std::string kShop = "5a0e0000000000000000000000000001";
inline const std::string kOther = "5a0e0000000000000000000000000002";
inline const std::string kProjectsJSON =
    R"([{"id":")" + kShop + R"(","name":"shop","tenantID":"7e000000000000000000000000000001"},)"
    R"({"id":")" + kOther + R"(","name":"Équipe"}])";

// SameRequests: got holds the requests of want ("METHOD path [body]"), the
// writes in want's order; the reads between two writes may come in any
// order among themselves, as reads sent ahead go out together with the
// request after them and reach the platform in no set order.
inline ::testing::AssertionResult SameRequests(const std::vector<std::string>& got,
                                               const std::vector<std::string>& want) {
  // Each run of reads sorted in place: what stays is the order of the writes.
  auto settled = [](std::vector<std::string> lines) {
    auto read = [](const std::string& l) { return l.rfind("GET ", 0) == 0; };
    for (auto it = lines.begin(); it != lines.end();) {
      auto end = std::find_if_not(it, lines.end(), read);
      std::sort(it, end);
      it = end == lines.end() ? end : end + 1;
    }
    return lines;
  };
  if (settled(got) == settled(want)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "sent " << ::testing::PrintToString(got) << ", want "
                                       << ::testing::PrintToString(want);
}

// The request path of an API path.
inline std::string api(const std::string& path) { return "/api/v1" + path; }
// The request path of a collection of the shop project.
inline std::string shopPath(const std::string& endpoint) {
  return "/api/v1/projects/" + kShop + "/" + endpoint;
}

class CommandTest : public ::testing::Test {
 protected:
  CommandTest() {
    env = {{"HOME", home.path()},
           {"TESSARUNE_CONFIG", configPath()},
           {"TESSARUNE_SERVER", platform.url()},
           {"TESSARUNE_TOKEN", kTestToken}};
  }

  // Runs the command line in-process with env, standard input and the fake clock.
  Result run(const std::vector<std::string>& args, const std::string& input = "") {
    return RunCli(args, env, input, clock.clock());
  }

  // An App of its own over env and the fake clock, for calling its methods
  // directly; its output is appOut() and appErr().
  cmd::App& app() {
    if (!app_) app_ = std::make_unique<cmd::App>(in_, out_, err_, env, clock.clock());
    return *app_;
  }
  std::string appOut() const { return out_.str(); }
  std::string appErr() const { return err_.str(); }

  // Every request received, as "METHOD path" or "METHOD path body".
  std::vector<std::string> sent() const {
    std::vector<std::string> lines;
    for (const auto& r : platform.requests()) {
      std::string line = r.method + " " + r.path;
      if (!r.body.empty()) line += " " + r.body;
      lines.push_back(line);
    }
    return lines;
  }

  // Where the context file of this test lives (TESSARUNE_CONFIG).
  std::string configPath() const { return home.file("config.yaml"); }

  FakePlatform platform;
  TempDir home;
  FakeClock clock;
  Env env;

 private:
  std::istringstream in_;
  std::ostringstream out_, err_;
  std::unique_ptr<cmd::App> app_;
};

// A command test whose default project is "shop".
class ProjectTest : public CommandTest {
 protected:
  ProjectTest() {
    env["TESSARUNE_PROJECT"] = "shop";
    platform.json(api("/projects"), kProjectsJSON);
  }
};

}  // namespace tr::testing
