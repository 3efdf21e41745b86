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
  // Members are initialized in this order: the environment and the streams must exist before app
  // is built from them, and app before rootCommand reads it. Destruction runs backwards, so root
  // goes first. Keep the order when adding a member.
  Env env;
  std::istringstream in;
  std::ostringstream out, err;
  cmd::App app{in, out, err, env};
  cmd::CommandPtr root = tr::cmd::rootCommand(app);
};

// Compares both ways: the first loop finds commands whose page is absent or outdated, the second
// finds pages left behind by a removed or renamed command. EXPECT rather than ASSERT lets one run
// list every stale page.
TEST(DocsTest, CommittedDocsMatchTheCommandTree) {
  ProgramTree t;
  const auto pages = ManPages(*t.root);
  namespace fs = std::filesystem;
  const fs::path man = fs::path(DocsDir()) / "man";
  std::set<std::string> committed;
  // directory_iterator throws on a path that does not exist. With the check, a missing directory
  // leaves the set empty and each generated page is reported as missing instead.
  if (fs::is_directory(man)) {
    for (const auto& e : fs::directory_iterator(man)) {
      // The emulator's page is written by hand.
      if (e.path().filename() != "tessarune-emulator.1") committed.insert(e.path().filename().string());
    }
  }
  for (const auto& [name, page] : pages) {
    EXPECT_TRUE(committed.count(name)) << kStale << " (docs/man/" << name << " is missing)";
    // An absent page has already been reported on the line above, so it is not read as well.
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
  // Each path is the words that pick a command; the empty one is the root. Joined with hyphens
  // they give the page name, so {"config", "set-project"} becomes
  // tessarune-cli-config-set-project.1.
  for (const std::vector<std::string>& path : std::vector<std::vector<std::string>>{
           {}, {"get"}, {"config", "set-project"}, {"create", "application"}, {"completion"}}) {
    std::string name = "tessarune-cli";
    for (const auto& word : path) name += "-" + word;
    SCOPED_TRACE(name);
    std::vector<std::string> args = path;
    args.push_back("--help");
    std::ostringstream help, ignored;
    cli::Run(*t.root, args, help, ignored);
    // The help text ends with its own newline, so the closing fence follows it directly. Any
    // difference in wording or spacing between the two outputs fails here.
    EXPECT_THAT(reference, HasSubstr("```text\n" + help.str() + "```\n"));
    // ASSERT, because pages.at() below would throw on a missing name.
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
  // One sample for each risk: a backslash must come out as \e, the hyphens of a flag as \-, and a
  // line starting with a dot or a quote gets \& in front, or roff would take it for a request. The
  // blank line becomes .PP.
  sub->longText = "Runs C:\\path with --flags.\n.Ignored would be a request\n'also\n\nNext paragraph.";
  // Roff looks for requests in the first column only, so the indented ".hidden" is expected back
  // without \&.
  sub->example = "  app run x\n  .hidden";
  sub->run = [](const std::vector<std::string>&) {};
  std::string value;
  sub->StringFlag("name", 'h', &value, "", "the name");
  root.Add(std::move(sub));
  const std::string page = ManPages(root).at("app-run.1");
  // The third .TH field, the date, stays empty, so generating the page on another day gives the
  // same text.
  EXPECT_THAT(page, HasSubstr(".TH \"APP\\-RUN\" \"1\" \"\" \"app\" \"User Commands\"\n"));
  EXPECT_THAT(page, HasSubstr(".SH DESCRIPTION\nRuns C:\\epath with \\-\\-flags.\n\\&.Ignored would "
                              "be a request\n\\&'also\n.PP\nNext paragraph.\n"));
  EXPECT_THAT(page, HasSubstr(".nf\n  app run x\n  .hidden\n.fi\n"));
  // -h is the command's own flag, so help keeps only --help.
  EXPECT_THAT(page, HasSubstr(".TP\n\\fB\\-\\-help\\fP\nhelp for run\n.TP\n\\fB\\-h\\fP, "
                              "\\fB\\-\\-name\\fP \\fIstring\\fP\nthe name\n"));
  EXPECT_THAT(page, HasSubstr(".SH SEE ALSO\n\\fBapp\\fP(1)\n"));
}

TEST(DocsTest, ExtraSectionsReachEveryPageBelowAndNearerOnesReplaceFartherOnes) {
  Command root("app");
  root.shortText = "An app";
  root.manSections = {{"EXIT STATUS", "", {{"0", "done"}, {"1", "failed"}}},
                      {"FILES", "Read at start.", {{"~/.app-rc", "the settings"}}}};
  auto sub = std::make_unique<Command>("check");
  sub->shortText = "Check it";
  sub->run = [](const std::vector<std::string>&) {};
  // BUGS is listed first here, yet the page expected below has EXIT STATUS, FILES, BUGS: a
  // replacing section takes the place of the inherited one, and a new title goes after the
  // inherited sections.
  sub->manSections = {{"BUGS", "", {{"-", "none known"}}},
                      {"EXIT STATUS", "", {{"2", "failed"}}}};
  root.Add(std::move(sub));
  const auto pages = ManPages(root);
  // A section with empty text goes straight from its heading to the first .TP entry; FILES below
  // has its text line in between.
  const std::string exitStatus = ".SH EXIT STATUS\n.TP\n\\fB0\\fP\ndone\n.TP\n\\fB1\\fP\nfailed\n";
  const std::string files = ".SH FILES\nRead at start.\n.TP\n\\fB~/.app\\-rc\\fP\nthe settings\n";
  EXPECT_THAT(pages.at("app.1"), HasSubstr(exitStatus + files + ".SH SEE ALSO\n"));
  EXPECT_THAT(pages.at("app-check.1"),
              HasSubstr(".SH EXIT STATUS\n.TP\n\\fB2\\fP\nfailed\n" + files +
                        ".SH BUGS\n.TP\n\\fB\\-\\fP\nnone known\n.SH SEE ALSO\n"));
}

TEST(DocsTest, ProgramPagesTellEnvironmentFilesExitStatusAndTheKinds) {
  ProgramTree t;
  const auto pages = ManPages(*t.root);
  for (const char* name : {"tessarune-cli.1", "tessarune-cli-get.1", "tessarune-cli-diff.1",
                           "tessarune-cli-config-set-project.1"}) {
    SCOPED_TRACE(name);
    const std::string& page = pages.at(name);
    for (const char* variable : {"TESSARUNE_CONFIG", "TESSARUNE_CONTEXT", "TESSARUNE_SERVER",
                                 "TESSARUNE_TOKEN", "TESSARUNE_PROJECT", "TESSARUNE_TENANT",
                                 "TESSARUNE_INSECURE", "TESSARUNE_CERTIFICATE_AUTHORITY"}) {
      EXPECT_THAT(page, HasSubstr(".TP\n\\fB" + std::string(variable) + "\\fP\n"));
    }
    EXPECT_THAT(page, HasSubstr(".SH FILES\n.TP\n\\fB~/.tessarune/config.yaml\\fP\n"));
    EXPECT_THAT(page, HasSubstr(".TP\n\\fB~/.tessarune/config.yaml.lock\\fP\n"));
    const size_t exitStatus = page.find(".SH EXIT STATUS\n");
    ASSERT_NE(exitStatus, std::string::npos);
    // The search resumes one character past the first heading, so it can only find a second one. A
    // command's own section must replace the inherited one, not join it.
    EXPECT_EQ(page.find(".SH EXIT STATUS\n", exitStatus + 1), std::string::npos);
    // diff has its own exit status table: 2 stands for a failed command and 130 is not listed. The
    // other pages must show the reverse, so both checks compare with this flag.
    const bool diff = std::string(name) == "tessarune-cli-diff.1";
    EXPECT_EQ(page.find("\\fB130\\fP") != std::string::npos, !diff);
    EXPECT_EQ(page.find(".TP\n\\fB2\\fP\nThe command failed") != std::string::npos, diff);
  }

  // get --help names every kind with its words, and its page keeps them as lines.
  std::ostringstream help, ignored;
  cli::Run(*t.root, {"get", "--help"}, help, ignored);
  for (const char* line : {"  projects      project, proj, projs\n",
                           "  applications  application, app, apps\n",
                           "  dnszones      dnszone, zone, zones\n",
                           "  tokens        token, accesstoken, accesstokens\n"}) {
    EXPECT_THAT(help.str(), HasSubstr(line));
  }
  // The two leading spaces of the help lines are gone here, as .RS does the indenting, while .nf
  // keeps the line breaks and the aligned columns.
  EXPECT_THAT(pages.at("tessarune-cli-get.1"),
              HasSubstr(".PP\n.RS\n.nf\nprojects      project, proj, projs\nmembers       member, "
                        "membership, memberships\n"));
}

}  // namespace
}  // namespace tr::cli
