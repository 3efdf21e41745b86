// The reference documents: the committed copies under docs/ match a fresh
// generation, the Markdown reference holds exactly what --help prints, and
// manual pages escape what roff would misread.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "cli/cli.h"
#include "cmd/app.h"
#include "cmd/commands.h"
#include "test_support.h"

namespace tr::cli {
namespace {

using ::testing::HasSubstr;
using tr::testing::DocsDir;
using tr::testing::ReadFile;

constexpr const char* kStale = "docs are stale: run cmake --build build --target docs";

// The program's command tree.
struct ProgramTree {
  Env env;
  std::istringstream in;
  std::ostringstream out, err;
  cmd::App app{in, out, err, env};
  cmd::CommandPtr root = tr::cmd::rootCommand(app);
};

TEST(DocsTest, CommittedDocsMatchTheCommandTree) {
  ProgramTree t;
  const auto pages = ManPages(*t.root);
  namespace fs = std::filesystem;
  const fs::path man = fs::path(DocsDir()) / "man";
  std::set<std::string> committed;
  if (fs::is_directory(man)) {
    for (const auto& e : fs::directory_iterator(man)) committed.insert(e.path().filename().string());
  }
  for (const auto& [name, page] : pages) {
    EXPECT_TRUE(committed.count(name)) << kStale << " (docs/man/" << name << " is missing)";
    if (committed.count(name)) {
      EXPECT_EQ(ReadFile((man / name).string()), page) << kStale << " (docs/man/" << name << ")";
    }
  }
  for (const auto& name : committed) {
    EXPECT_TRUE(pages.count(name)) << kStale << " (docs/man/" << name << " documents no command)";
  }
  EXPECT_EQ(ReadFile(DocsDir() + "/reference.md"), Reference(*t.root))
      << kStale << " (docs/reference.md)";
}

TEST(DocsTest, OnePagePerCommandAndTheReferenceHoldsItsHelp) {
  ProgramTree t;
  const auto pages = ManPages(*t.root);
  const std::string reference = Reference(*t.root);
  for (const std::vector<std::string>& path : std::vector<std::vector<std::string>>{
           {}, {"get"}, {"config", "set-project"}, {"create", "application"}, {"completion"}}) {
    std::string name = "tessarune-cli";
    for (const auto& word : path) name += "-" + word;
    SCOPED_TRACE(name);
    std::vector<std::string> args = path;
    args.push_back("--help");
    std::ostringstream help, ignored;
    cli::Run(*t.root, args, help, ignored);
    EXPECT_THAT(reference, HasSubstr("```text\n" + help.str() + "```\n"));
    ASSERT_TRUE(pages.count(name + ".1"));
    std::string roffName;  // hyphens escaped
    for (char ch : name) roffName += ch == '-' ? std::string("\\-") : std::string(1, ch);
    EXPECT_THAT(pages.at(name + ".1"), HasSubstr(".SH NAME\n" + roffName + " \\- "));
  }
  const std::string& get = pages.at("tessarune-cli-get.1");
  EXPECT_THAT(get, HasSubstr(".SH ALIASES\nget, list, ls\n"));
  EXPECT_THAT(get, HasSubstr(".SH OPTIONS INHERITED FROM PARENT COMMANDS\n"));
  EXPECT_THAT(get, HasSubstr("\\fB\\-p\\fP, \\fB\\-\\-project\\fP \\fIstring\\fP\n"));
  EXPECT_THAT(pages.at("tessarune-cli-build.1"),
              HasSubstr("\\fB\\-\\-timeout\\fP \\fIduration\\fP\nhow long to wait for a build "
                        "(default 20m0s)\n"));
}

TEST(DocsTest, ManPagesEscapeWhatRoffWouldMisread) {
  Command root("app");
  root.shortText = "An app";
  auto sub = std::make_unique<Command>("run ARG");
  sub->shortText = "Run it";
  sub->longText = "Runs C:\\path with --flags.\n.Ignored would be a request\n'also\n\nNext paragraph.";
  sub->example = "  app run x\n  .hidden";
  sub->run = [](const std::vector<std::string>&) {};
  std::string value;
  sub->StringFlag("name", 'h', &value, "", "the name");
  root.Add(std::move(sub));
  const std::string page = ManPages(root).at("app-run.1");
  EXPECT_THAT(page, HasSubstr(".TH \"APP\\-RUN\" \"1\" \"\" \"app\" \"User Commands\"\n"));
  EXPECT_THAT(page, HasSubstr(".SH DESCRIPTION\nRuns C:\\epath with \\-\\-flags.\n\\&.Ignored would "
                              "be a request\n\\&'also\n.PP\nNext paragraph.\n"));
  EXPECT_THAT(page, HasSubstr(".nf\n  app run x\n  .hidden\n.fi\n"));
  // -h is the command's own flag, so help keeps only --help.
  EXPECT_THAT(page, HasSubstr(".TP\n\\fB\\-\\-help\\fP\nhelp for run\n.TP\n\\fB\\-h\\fP, "
                              "\\fB\\-\\-name\\fP \\fIstring\\fP\nthe name\n"));
  EXPECT_THAT(page, HasSubstr(".SH SEE ALSO\n\\fBapp\\fP(1)\n"));
}

}  // namespace
}  // namespace tr::cli
