// A scripted platform and a run environment for the resource command tests:
// every test gets a loopback platform, a temporary home without a context
// file, and an environment that points the CLI at the platform with the
// project "shop" as its default.
#pragma once

#include <gtest/gtest.h>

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

// Identifiers of the shop project and of records in it.
inline const std::string kShop = "5a0e0000000000000000000000000001";
inline const std::string kOther = "5a0e0000000000000000000000000002";
inline const std::string kProjectsJSON =
    R"([{"id":")" + kShop + R"(","name":"shop","tenantID":"7e000000000000000000000000000001"},)"
    R"({"id":")" + kOther + R"(","name":"Équipe"}])";

inline std::string api(const std::string& path) { return "/api/v1" + path; }
inline std::string shopPath(const std::string& endpoint) {
  return "/api/v1/projects/" + kShop + "/" + endpoint;
}

class ResourcesTest : public ::testing::Test {
 protected:
  ResourcesTest() {
    env = {{"HOME", home.path()},
           {"TESSARUNE_CONFIG", home.file("config.yaml")},
           {"TESSARUNE_SERVER", platform.url()},
           {"TESSARUNE_TOKEN", "tsr_unit-test-token"},
           {"TESSARUNE_PROJECT", "shop"}};
    platform.json(api("/projects"), kProjectsJSON);
  }

  Result run(const std::vector<std::string>& args) { return RunCli(args, env); }

  // An App of its own, for calling the lookups directly.
  cmd::App& app() {
    if (!app_) app_ = std::make_unique<cmd::App>(in_, out_, err_, env);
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

  FakePlatform platform;
  TempDir home;
  Env env;

 private:
  std::istringstream in_;
  std::ostringstream out_, err_;
  std::unique_ptr<cmd::App> app_;
};

}  // namespace tr::testing
