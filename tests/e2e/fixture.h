// The shared fixture of the end-to-end tests: every test gets its own platform
// emulator (with the sample data, on a free port), its own home directory for
// the context file, and an environment that points the CLI at the emulator
// with the administrator's token. Run() executes one command line in-process.
//
//   TEST_F(PlatformTest, ListsApplications) {
//     auto r = Run({"get", "applications", "-p", "sample-project"});
//     ASSERT_TRUE(Succeeded(r));
//     EXPECT_THAT(r.out, HasSubstr("sample-web-app"));
//   }
//
// The sample data is listed in emulator/emulator.h (kSample*). To change the
// emulator's options, derive a fixture and override EmulatorOptions().
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.h"
#include "emulator.h"
#include "test_support.h"

namespace tr::testing {

// lines: the lines of a text, without their line breaks.
std::vector<std::string> lines(const std::string& s);
// text: the value at a dotted path of a record ("spec.replicas"): a text as
// it is, any other value as JSON, "" when the path is missing.
std::string text(const boost::json::value& record, std::string_view path);
// Str: the text under key of an object; "" for a missing key, a value that is
// not a text, or a value that is not an object.
std::string Str(const boost::json::value& v, const char* key);

// The answer of one direct API call.
struct ApiAnswer {
  int status = 0;
  std::string text;          // the raw body
  boost::json::value body;   // the decoded body (null when empty or not JSON)
};

class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The emulator's options; the default is the sample data and pollsPerPhase 0,
  // so a build is finished at its first poll. Override to change them.
  virtual emulator::Options EmulatorOptions() const;

  // Runs tessarune-cli in-process with env and the given standard input.
  Result Run(const std::vector<std::string>& args, const std::string& input = "");
  // Same with TESSARUNE_TOKEN set to token (for a member, see MemberToken).
  Result RunAs(const std::string& token, const std::vector<std::string>& args,
               const std::string& input = "");
  // Same with env changed: entries of changes replace or add; an entry whose
  // value is the text "<unset>" removes the variable.
  Result RunWith(const Env& changes, const std::vector<std::string>& args,
                 const std::string& input = "");

  // A direct API call as the administrator (or with token), bypassing the CLI:
  // for setting up records and checking what the CLI did. path is under /api/v1.
  ApiAnswer Api(const std::string& method, const std::string& path,
                const boost::json::value& body = nullptr, const std::string& token = "");

  // Writes: how many requests the emulator got that were not GETs.
  int Writes() const;

  // A collection as a list (empty when the answer is not a list); safe to loop
  // over directly, unlike Api(...).body.as_array(), whose answer is a temporary.
  boost::json::array ApiList(const std::string& path, const std::string& token = "");

  // Shortcuts into the sample data.
  std::string ProjectID() const;  // sample-project
  std::string AppID(const std::string& name) const;  // an application of sample-project
  std::string MemberToken(const std::string& email = emulator::kSampleDeveloper);

  // The path of the context file under the temporary home.
  std::string ConfigPath() const;

  std::unique_ptr<emulator::Emulator> platform;
  std::unique_ptr<TempDir> home;
  Env env;  // HOME, TESSARUNE_SERVER, TESSARUNE_TOKEN; TESSARUNE_CONFIG unset
};

}  // namespace tr::testing

using tr::testing::PlatformTest;
