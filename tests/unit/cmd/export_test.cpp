// export against a scripted platform: what it refuses before any request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_test.h"
#include "resource/export.h"
#include "test_support.h"

namespace tr::testing {
namespace {

class ExportTest : public ProjectTest {};

TEST_F(ExportTest, RefusesBeforeAnyRequest) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"export", "builds"},
       "builds are not exported; export writes repositories, secrets, hosts, applications"},
      {{"export", "tenants"},
       "tenants are not exported; export writes repositories, secrets, hosts, applications"},
      {{"export", "--all-kinds", "secrets"}, "--all-kinds takes no kinds"},
      {{"export", "-o", "name"}, "export writes manifests; use -o yaml (the default) or -o json"},
      {{"export", "-o", "table"}, "export writes manifests; use -o yaml (the default) or -o json"},
      {{"export", "-f", dir.file("out"), "-o", "json"}, "-f writes YAML files; leave -o out"},
      {{"export", "secret/ "}, R"("secret/ " names no record; use KIND/NAME)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_TRUE(FailedWith(run(c.args), c.error));
  }
  EXPECT_TRUE(platform.requests().empty());
}

TEST(ExportFileName, NumbersSortAndNamesStaySafe) {
  const auto& secret = resource::mustKind("secrets");
  struct Case {
    std::size_t index, count;
    std::string name, file;
  };
  const std::vector<Case> cases = {
      {1, 5, "db", "01-secret-db.yaml"},
      {7, 120, "db", "007-secret-db.yaml"},
      {1, 1, "a/../b", "01-secret-a_.._b.yaml"},
      {1, 1, "..", "01-secret-_..yaml"},
      {1, 1, "", "01-secret-_.yaml"},
      {1, 1, "Équipe web", "01-secret-__quipe_web.yaml"},
      {1, 1, std::string(300, 'x'), "01-secret-" + std::string(100, 'x') + ".yaml"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resource::exportFileName(c.index, c.count, secret, c.name), c.file) << c.name;
  }
}

}  // namespace
}  // namespace tr::testing
