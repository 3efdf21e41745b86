// The command layer: picking commands, reading flags, checking arguments, help
// and completion scripts, driven through cli::Run on a small tree.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <sstream>

#include "base/error.h"
#include "base/suggest.h"
#include "cli/cli.h"
#include "test_support.h"

namespace tr::cli {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// app [-p project] [-o output] [-v]
//   deploy NAME [NAME2] (alias dep): --name, -c/--count, --timeout, -e/--env, -f/--force
//   build: any arguments
//   grp (no run; persistent --dry-run): show (no arguments: --user, --days,
//     --role with a default), list
//   exact (--label), atleast, atmost (--secret, --secret-stdin), range: the validators
struct Tree {
  std::string project, output, name, user, role, label, secret;
  bool verbose = false, force = false, dryRun = false, secretStdin = false;
  long long count = 0, days = 0;
  std::chrono::nanoseconds timeout{};
  std::vector<std::string> env;

  std::vector<std::string> ran;  // "command:arg,arg"
  std::unique_ptr<Command> root = std::make_unique<Command>("app");
  Command* deploy = nullptr;
  Command* show = nullptr;
  std::ostringstream out, err;

  Command::RunFn record(const std::string& name) {
    return [this, name](const std::vector<std::string>& args) {
      std::string line = name + ":";
      for (size_t i = 0; i < args.size(); ++i) line += (i ? "," : "") + args[i];
      ran.push_back(line);
    };
  }

  Tree() {
    root->shortText = "A test program";
    root->StringFlag("project", 'p', &project, "", "the project", true);
    root->StringFlag("output", 'o', &output, "", "output format", true);
    root->BoolFlag("verbose", 'v', &verbose, false, "say more", true);

    auto d = std::make_unique<Command>("deploy NAME [NAME2]");
    d->aliases = {"dep"};
    d->shortText = "Deploy an application";
    d->longText = "Deploy one application,\nor two.";
    d->example = "  app deploy web -p shop";
    d->args = Args::Range(1, 2);
    d->StringFlag("name", 0, &name, "", "a name");
    d->IntFlag("count", 'c', &count, 1, "how many");
    d->DurationFlag("timeout", 0, &timeout, 20min, "how long to wait");
    d->StringsFlag("env", 'e', &env, "KEY=VALUE, repeatable");
    d->BoolFlag("force", 'f', &force, false, "do it anyway");
    d->run = record("deploy");
    deploy = &root->Add(std::move(d));

    auto b = std::make_unique<Command>("build");
    b->shortText = "Build";
    b->run = record("build");
    root->Add(std::move(b));

    auto g = std::make_unique<Command>("grp");
    g->shortText = "A group";
    g->BoolFlag("dry-run", 0, &dryRun, false, "change nothing", true);
    auto s = std::make_unique<Command>("show");
    s->shortText = "Show";
    s->args = Args::None();
    s->StringFlag("user", 0, &user, "", "the account");
    s->IntFlag("days", 0, &days, 0, "how long");
    s->StringFlag("role", 0, &role, "dev", "the role");
    s->run = record("show");
    show = &g->Add(std::move(s));
    auto l = std::make_unique<Command>("list");
    l->shortText = "List everything there is";
    l->run = record("list");
    g->Add(std::move(l));
    root->Add(std::move(g));

    const std::pair<const char*, Args> validators[] = {{"exact", Args::Exact(2)},
                                                       {"atleast", Args::AtLeast(2)},
                                                       {"atmost", Args::AtMost(1)},
                                                       {"range", Args::Range(1, 2)}};
    for (const auto& [use, args] : validators) {
      auto v = std::make_unique<Command>(use);
      v->args = args;
      if (std::string(use) == "exact") v->StringFlag("label", 0, &label, "", "a label");
      if (std::string(use) == "atmost") {
        v->StringFlag("secret", 0, &secret, "", "a secret");
        v->BoolFlag("secret-stdin", 0, &secretStdin, false, "read the secret from standard input");
      }
      v->run = record(use);
      root->Add(std::move(v));
    }
  }

  void run(const std::vector<std::string>& args) { Run(*root, args, out, err); }

  std::string failure(const std::vector<std::string>& args) {
    try {
      run(args);
    } catch (const tr::Error& e) {
      return e.message();
    }
    return "(no error)";
  }
};

TEST(CliFlags, ValueFormsAllReachTheTarget) {
  const std::vector<std::vector<std::string>> lines = {
      {"deploy", "web", "-p", "shop"},  {"deploy", "web", "-pshop"},
      {"deploy", "web", "-p=shop"},     {"deploy", "web", "--project", "shop"},
      {"deploy", "web", "--project=shop"}, {"-p", "shop", "deploy", "web"},
      {"--project=shop", "dep", "web"},  {"deploy", "-p", "shop", "web"},
  };
  for (const auto& line : lines) {
    Tree t;
    t.run(line);
    SCOPED_TRACE(::testing::PrintToString(line));
    EXPECT_EQ(t.project, "shop");
    EXPECT_THAT(t.ran, ElementsAre("deploy:web"));
    EXPECT_TRUE(t.deploy->Changed("project"));
  }
}

TEST(CliFlags, TypedValues) {
  Tree t;
  t.run({"deploy", "web", "-c", "-3", "--timeout", "1m30s", "--force", "--name", "-dash-"});
  EXPECT_EQ(t.count, -3);
  EXPECT_EQ(t.timeout, 90s);
  EXPECT_TRUE(t.force);
  EXPECT_EQ(t.name, "-dash-");  // a value may start with a dash

  Tree d;
  d.run({"deploy", "web"});
  EXPECT_EQ(d.count, 1);
  EXPECT_EQ(d.timeout, 20min);
  EXPECT_FALSE(d.force);
  EXPECT_FALSE(d.deploy->Changed("count"));
  EXPECT_FALSE(d.deploy->Changed("project"));
}

TEST(CliFlags, BooleanForms) {
  const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
      {{"--force"}, true},          {{"--force=true"}, true}, {{"--force=false"}, false},
      {{"-f"}, true},               {{"-f=false"}, false},    {{"--force", "--force=0"}, false},
      {{"--force=T"}, true},
  };
  for (const auto& [flags, want] : cases) {
    Tree t;
    std::vector<std::string> line = {"deploy", "web"};
    line.insert(line.end(), flags.begin(), flags.end());
    t.run(line);
    SCOPED_TRACE(::testing::PrintToString(flags));
    EXPECT_EQ(t.force, want);
    EXPECT_TRUE(t.deploy->Changed("force"));
    EXPECT_THAT(t.ran, ElementsAre("deploy:web"));  // a bool never takes the next word
  }
}

TEST(CliFlags, ShorthandsCombine) {
  Tree t;
  t.run({"deploy", "web", "-vfc", "4"});
  EXPECT_TRUE(t.verbose);
  EXPECT_TRUE(t.force);
  EXPECT_EQ(t.count, 4);
}

// "-o=json" means json, not "=json".
TEST(CliFlags, ShorthandWithEqualsDropsTheEquals) {
  Tree t;
  t.run({"build", "-o=json"});
  EXPECT_EQ(t.output, "json");
  Tree e;
  e.run({"build", "-o="});
  EXPECT_EQ(e.output, "");
  EXPECT_TRUE(e.root->Commands()[1]->Changed("output"));
}

// Each use of a repeatable flag adds exactly one value, never split at commas,
// and takes no more words than that one.
TEST(CliFlags, RepeatableListTakesOneValuePerUse) {
  Tree t;
  t.run({"deploy", "--env", "A=1", "web", "-e", "B=2,C=3", "-eD=4", "--env=E="});
  EXPECT_THAT(t.env, ElementsAre("A=1", "B=2,C=3", "D=4", "E="));
  EXPECT_THAT(t.ran, ElementsAre("deploy:web"));

  Tree u;
  u.run({"deploy", "--env", "A=1", "B=2"});
  EXPECT_THAT(u.env, ElementsAre("A=1"));
  EXPECT_THAT(u.ran, ElementsAre("deploy:B=2"));
}

// "--name=" gives the empty text; it never takes the next word.
TEST(CliFlags, EmptyValueAfterEqualsIsEmpty) {
  Tree t;
  t.run({"deploy", "--name=", "web"});
  EXPECT_EQ(t.name, "");
  EXPECT_TRUE(t.deploy->Changed("name"));
  EXPECT_THAT(t.ran, ElementsAre("deploy:web"));
}

TEST(CliFlags, DoubleDashEndsFlags) {
  Tree t;
  t.run({"deploy", "-f", "--", "-x", "--force"});
  EXPECT_THAT(t.ran, ElementsAre("deploy:-x,--force"));
  EXPECT_TRUE(t.force);
}

TEST(CliFlags, ChangedIsPerRunAndSeesAncestors) {
  Tree t;
  t.run({"grp", "show", "--dry-run", "-p", "x"});
  EXPECT_TRUE(t.show->Changed("dry-run"));
  EXPECT_TRUE(t.show->Changed("project"));
  EXPECT_FALSE(t.show->Changed("output"));
  EXPECT_FALSE(t.show->Changed("no-such-flag"));
  t.run({"grp", "show"});
  EXPECT_FALSE(t.show->Changed("dry-run"));
  EXPECT_FALSE(t.dryRun);
  EXPECT_EQ(t.project, "");
  // A local flag of another command is not visible here.
  EXPECT_FALSE(t.show->Changed("force"));
}

TEST(CliCommands, AliasesAndNesting) {
  Tree t;
  t.run({"dep", "a", "b"});
  t.run({"grp", "list", "x"});
  t.run({"-v", "grp", "--dry-run", "show"});
  EXPECT_THAT(t.ran, ElementsAre("deploy:a,b", "list:x", "show:"));
  EXPECT_TRUE(t.dryRun);
}

// An argument that names a command elsewhere in the tree stays an argument.
TEST(CliCommands, ArgumentNamingAnotherCommandIsAnArgument) {
  Tree t;
  t.run({"deploy", "build", "-p", "shop"});
  EXPECT_THAT(t.ran, ElementsAre("deploy:build"));
  t.ran.clear();
  t.run({"-p", "grp", "build"});  // "grp" is the value of -p
  EXPECT_EQ(t.project, "grp");
  EXPECT_THAT(t.ran, ElementsAre("build:"));
}

// beforeRun: the nearest one runs once the flags and arguments are checked,
// before the run function; never for help or a refused command line.
TEST(CliCommands, BeforeRunIsTheNearestAndComesLast) {
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {{"deploy", "web", "-p", "shop"}, {"root-before:web", "deploy:web"}},
      {{"grp", "show"}, {"grp-before:", "show:"}},
      {{"grp", "show", "--help"}, {}},
      {{"grp", "show", "extra"}, {}},
      {{"deploy", "--bogus"}, {}},
  };
  for (const auto& [args, want] : cases) {
    Tree t;
    SCOPED_TRACE(::testing::PrintToString(args));
    t.root->beforeRun = t.record("root-before");
    t.show->Parent()->beforeRun = t.record("grp-before");
    t.failure(args);
    EXPECT_EQ(t.ran, want);
  }
}

// picked names the command the words chose, also when its flags fail.
TEST(CliCommands, PickedIsKnownWhenTheFlagsFail) {
  Tree t;
  const Command* picked = nullptr;
  EXPECT_THROW(cli::Run(*t.root, {"dep", "web", "--bogus"}, t.out, t.err, &picked), tr::Error);
  EXPECT_EQ(picked, t.deploy);
  EXPECT_THROW(cli::Run(*t.root, {"nosuch"}, t.out, t.err, &picked), tr::Error);
  EXPECT_EQ(picked, t.root.get());
}

TEST(CliErrors, Messages) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"nosuch"}, R"(unknown command "nosuch" for "app")"},
      {{"grp", "nosuch"}, R"(unknown command "nosuch" for "app grp")"},
      {{"grp", "show", "extra"}, R"(unknown command "extra" for "app grp show")"},
      {{"exact", "a"}, "accepts 2 arg(s), received 1"},
      {{"atleast", "a"}, "requires at least 2 arg(s), only received 1"},
      {{"atmost", "a", "b"}, "accepts at most 1 arg(s), received 2"},
      {{"range"}, "accepts between 1 and 2 arg(s), received 0"},
      {{"range", "a", "b", "c"}, "accepts between 1 and 2 arg(s), received 3"},
      {{"deploy", "web", "--bogus"}, "unknown flag: --bogus"},
      {{"deploy", "web", "--bogus=1"}, "unknown flag: --bogus"},
      {{"deploy", "web", "-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"deploy", "web", "-fx"}, "unknown shorthand flag: 'x' in -fx"},
      {{"build", "--force"}, "unknown flag: --force"},  // local to deploy
      {{"--version"}, "unknown flag: --version"},
      {{"deploy", "web", "--count", "abc"},
       R"(invalid argument "abc" for "-c, --count" flag: not an integer)"},
      {{"deploy", "web", "-c", "99999999999999999999"},
       R"(invalid argument "99999999999999999999" for "-c, --count" flag: value out of range)"},
      {{"deploy", "web", "--timeout", "soon"},
       R"(invalid argument "soon" for "--timeout" flag: invalid duration "soon")"},
      {{"deploy", "web", "--force=maybe"},
       R"(invalid argument "maybe" for "-f, --force" flag: not a boolean; use true or false)"},
      {{"deploy", "web", "--name"}, "flag needs an argument: --name"},
      {{"deploy", "web", "-c"}, "flag needs an argument: 'c' in -c"},
  };
  for (const auto& [args, want] : cases) {
    Tree t;
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_EQ(t.failure(args), want);
    EXPECT_THAT(t.ran, IsEmpty());
    EXPECT_EQ(t.out.str(), "");  // no usage text after an error
  }
}

TEST(CliHelp, EveryRoadPrintsTheSameHelp) {
  const std::vector<std::vector<std::string>> roads = {
      {"deploy", "--help"}, {"deploy", "-h"}, {"dep", "web", "-h"}, {"help", "deploy"},
      {"help", "dep"}};
  std::string first;
  for (const auto& road : roads) {
    Tree t;
    t.run(road);
    SCOPED_TRACE(::testing::PrintToString(road));
    EXPECT_THAT(t.ran, IsEmpty());
    if (first.empty()) first = t.out.str();
    EXPECT_EQ(t.out.str(), first);
  }
  EXPECT_EQ(first,
            "Deploy one application,\n"
            "or two.\n"
            "\n"
            "Usage:\n"
            "  app deploy NAME [NAME2] [flags]\n"
            "\n"
            "Aliases:\n"
            "  deploy, dep\n"
            "\n"
            "Examples:\n"
            "  app deploy web -p shop\n"
            "\n"
            "Flags:\n"
            "  -c, --count int          how many (default 1)\n"
            "  -e, --env stringArray    KEY=VALUE, repeatable\n"
            "  -f, --force              do it anyway\n"
            "  -h, --help               help for deploy\n"
            "      --name string        a name\n"
            "      --timeout duration   how long to wait (default 20m0s)\n"
            "\n"
            "Global Flags:\n"
            "  -o, --output string    output format\n"
            "  -p, --project string   the project\n"
            "  -v, --verbose          say more\n"
            "\n"
            "Use \"app [command] --help\" for more information about a command.\n");
}

TEST(CliHelp, GroupAloneAndRootListSubcommands) {
  Tree t;
  t.run({"grp"});
  EXPECT_THAT(t.ran, IsEmpty());
  const std::string grp = t.out.str();
  EXPECT_THAT(grp, HasSubstr("Usage:\n  app grp [command]\n"));
  EXPECT_THAT(grp, Not(HasSubstr("[flags]")));  // not runnable by itself
  EXPECT_THAT(grp, HasSubstr("Available Commands:\n"
                             "  list  List everything there is\n"
                             "  show  Show\n"));
  EXPECT_THAT(grp, HasSubstr("Flags:\n      --dry-run   change nothing\n  -h, --help      help for grp\n"));
  EXPECT_THAT(grp, HasSubstr("Use \"app grp [command] --help\""));

  Tree r;
  r.run({});
  EXPECT_EQ(r.out.str(), [] {
    Tree h;
    h.run({"help"});
    return h.out.str();
  }());
  const std::string root = r.out.str();
  EXPECT_THAT(root, ::testing::StartsWith("A test program\n\nUsage:\n  app [command]\n"));
  EXPECT_THAT(root, HasSubstr("  completion  Generate a shell completion script\n"));
  EXPECT_THAT(root, HasSubstr("  deploy      Deploy an application\n"));
  EXPECT_THAT(root, HasSubstr("  help        Help about any command\n"));
  EXPECT_THAT(root, Not(HasSubstr("Global Flags")));  // the root's own flags are local
  EXPECT_THAT(root, HasSubstr("Use \"app [command] --help\" for more information about a command.\n"));
}

TEST(CliHelp, UnknownTopicFails) {
  Tree t;
  EXPECT_EQ(t.failure({"help", "grp", "nosuch"}), R"(unknown command "nosuch" for "app grp")");
}

// Calls the bash script's completion function as bash does at a TAB, with
// the cursor at point (the end of the line unless given): COMP_WORDS split at
// blanks and at bash's word breaks ":" and "=" (a run of them a word of its
// own), COMP_LINE and COMP_POINT as typed. With withLine false the function
// gets the words alone, as a caller that sets no line does. The candidates,
// sorted.
std::vector<std::string> bashComplete(const std::string& script, const std::string& line,
                                      size_t point = std::string::npos, bool withLine = true) {
  if (point == std::string::npos) point = line.size();
  std::vector<std::string> words{""};
  size_t cword = 0;
  auto isBreak = [](char c) { return c == ':' || c == '='; };
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ') {
      if (!words.back().empty()) words.emplace_back();
    } else {
      if (!words.back().empty() && isBreak(words.back().back()) != isBreak(c)) words.emplace_back();
      words.back() += c;
    }
    if (i < point) cword = words.size() - 1;
  }
  if (point > 0 && line[point - 1] == ' ') cword = words.size() - 1;

  tr::testing::TempDir dir;
  tr::testing::WriteFile(dir.file("app.bash"), script);
  std::string cmd = "bash -c 'source \"$0\"; COMP_LINE=\"$1\"; COMP_POINT=$2; COMP_CWORD=$3; "
                    "shift 3; COMP_WORDS=(\"$@\"); __app_complete; "
                    "printf \"%s\\n\" \"${COMPREPLY[@]}\"' " +
                    dir.file("app.bash") + " '" + (withLine ? line : "") + "' " +
                    std::to_string(point) + " " + std::to_string(cword);
  for (const auto& w : words) cmd += " '" + w + "'";
  std::vector<std::string> lines;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return lines;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) {
    std::string out(buf);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    if (!out.empty()) lines.push_back(out);
  }
  EXPECT_EQ(pclose(p), 0);
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(CliCompletion, BashScriptCompletesTheTree) {
  Tree t;
  t.run({"completion", "bash"});
  const std::string script = t.out.str();
  struct Case {
    std::string line;
    std::vector<std::string> offered;
    size_t point = std::string::npos;
  } cases[] = {
      {"app ", {"atleast", "atmost", "build", "completion", "dep", "deploy", "exact", "grp", "help",
                "range"}},
      {"app grp ", {"list", "show"}},
      {"app -p grp d", {"dep", "deploy"}},
      // bash hands "--flag=value" and "http://h:1" over in pieces: they are
      // one word again.
      {"app -p=x grp s", {"show"}},
      {"app --verbose=false grp s", {"show"}},
      {"app -p http://h:1 grp s", {"show"}},
      {"app --project=http://h:1 grp ", {"list", "show"}},
      {"app dep --t", {"--timeout"}},
      {"app grp show --dr", {"--dry-run"}},
      // Global flags are offered below the root; deploy's own flags are not offered to build.
      {"app build --", {"--help", "--output", "--project", "--verbose"}},
      // The word being completed ends at the cursor.
      {"app grp lxyz", {"list"}, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(bashComplete(script, c.line, c.point), c.offered);
  }
  // Without the line, the words are taken as they come.
  EXPECT_THAT(bashComplete(script, "app grp ", std::string::npos, false),
              ElementsAre("list", "show"));
}

TEST(CliCompletion, OtherShellsAndErrors) {
  for (const char* shell : {"zsh", "fish"}) {
    Tree t;
    t.run({"completion", shell});
    const std::string script = t.out.str();
    SCOPED_TRACE(shell);
    // Values come from the program's hidden command.
    for (const char* word :
         {"deploy", "dep", "grp", "show", "timeout", "dry-run", "project", " __complete "}) {
      EXPECT_THAT(script, HasSubstr(word));
    }
  }
  Tree t;
  EXPECT_EQ(t.failure({"completion", "powershell"}),
            R"(unsupported shell "powershell"; use bash, zsh, or fish)");
  EXPECT_EQ(t.failure({"completion"}), "accepts 1 arg(s), received 0");
}

// ---- the hidden completion command ------------------------------------------------

// A tree whose deploy arguments and --project values have candidates; the
// callbacks note what they were given.
struct CompletingTree : Tree {
  std::vector<std::string> seenArgs;
  std::string seenCurrent, seenProject;
  Candidates names{{"web", "the web app"}, {"worker", ""}, {"api", ""}};

  CompletingTree() {
    deploy->completeArgs = [this](const std::vector<std::string>& args, const std::string& cur) {
      seenArgs = args;
      seenCurrent = cur;
      seenProject = project;
      return names;
    };
    root->CompleteFlag("project", [](const std::vector<std::string>&, const std::string&) {
      return Candidates{{"shop", ""}, {"staging", "tests only"}};
    });
  }

  std::string complete(std::vector<std::string> words) {
    words.insert(words.begin(), std::string(kCompleteCommand));
    run(words);
    EXPECT_EQ(err.str(), "");
    return out.str();
  }
};

TEST(CliComplete, OffersValuesForTheWordBeingTyped) {
  struct Case {
    std::vector<std::string> words;  // after the hidden command; the last is being typed
    std::string out;
  } cases[] = {
      {{"deploy", ""}, "web\tthe web app\nworker\napi\n"},
      {{"dep", "w"}, "web\tthe web app\nworker\n"},
      {{"deploy", "web", "--force", "a"}, "api\n"},
      {{"-p", ""}, "shop\nstaging\ttests only\n"},
      {{"deploy", "--project", "st"}, "staging\ttests only\n"},
      {{"deploy", "--project=s"}, "--project=shop\n--project=staging\ttests only\n"},
      {{"deploy", "-p=st"}, "-p=staging\ttests only\n"},
      {{"deploy", "-vp", ""}, "shop\nstaging\ttests only\n"},
      {{"completion", ""}, "bash\nzsh\nfish\n"},
      {{"help", "grp", ""}, "show\tShow\nlist\tList everything there is\n"},
      {{"help", "d"}, "deploy\tDeploy an application\n"},
      // Flags are the scripts' own business; words after "--" are arguments.
      {{"deploy", "-"}, ""},
      {{"deploy", "--", "-"}, ""},
      // No candidates where none were declared.
      {{"deploy", "--name", ""}, ""},
      {{"build", ""}, ""},
      {{"nosuch", ""}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    CompletingTree t;
    EXPECT_EQ(t.complete(c.words), c.out);
  }
}

TEST(CliComplete, CallbacksSeeTheTypedArgumentsAndFlags) {
  CompletingTree t;
  t.complete({"--nosuch", "-p", "shop", "deploy", "--count", "x", "web", "--", "-f", "wo"});
  EXPECT_EQ(t.seenProject, "shop");  // applied before the callback ran
  EXPECT_THAT(t.seenArgs, ElementsAre("web", "-f"));
  EXPECT_EQ(t.seenCurrent, "wo");
}

TEST(CliComplete, OffersOnlyWordsAShellTakesAsTheyAre) {
  CompletingTree t;
  t.names = {{"ok-1_a.b@c:d", ""}, {"Équipe", ""}, {"two words", ""}, {"x;rm -rf ~", ""},
             {"$(id)", ""},        {"a\x1b]0;t\a", ""}, {"tab\there", ""}, {"c1\xc2\x9b", ""},
             {"bad\xff", ""},      {"q'uote", ""},     {"", ""},         {"ok-1_a.b@c:d", ""},
             {"web", "line one\nline\x1b two"}};
  EXPECT_EQ(t.complete({"deploy", ""}), "ok-1_a.b@c:d\nÉquipe\nweb\tline one\n");
  t.names = {{"web", "\x1b[2Jclear"}};
  t.out.str("");
  EXPECT_EQ(t.complete({"deploy", ""}), "web\t\\x1b[2Jclear\n");
}

TEST(CliComplete, StaysSilentWhenACallbackFails) {
  CompletingTree t;
  t.deploy->completeArgs = [](const std::vector<std::string>&, const std::string&) -> Candidates {
    throw tr::Error("cannot reach the platform");
  };
  t.root->CompleteFlag("project",
                       [](const std::vector<std::string>&, const std::string&) -> Candidates {
                         throw tr::Error("no context");
                       });
  EXPECT_EQ(t.complete({"deploy", ""}), "");
  EXPECT_EQ(t.complete({"deploy", "-p", ""}), "");
}

TEST(CliComplete, HiddenFromHelpAndScripts) {
  Tree t;
  t.run({"help"});
  t.run({"completion", "bash"});
  t.run({"completion", "zsh"});
  t.run({"completion", "fish"});
  // The scripts run the hidden command, but never offer it as a command.
  const std::string all = t.out.str();
  EXPECT_THAT(all, Not(HasSubstr("'app/__complete'")));
  EXPECT_THAT(all, Not(HasSubstr("-a '__complete'")));
  EXPECT_THAT(all, Not(HasSubstr("  __complete")));
  EXPECT_THAT(all, Not(HasSubstr("commands='__complete")));
  EXPECT_THAT(t.failure({"help", "__complete"}), HasSubstr("unknown command"));
}

// ---- suggestions ------------------------------------------------------------------------

TEST(CliSuggest, UnknownCommandsNameTheClosestOne) {
  struct Case {
    std::vector<std::string> args;
    std::string message, suggestion;
  } cases[] = {
      {{"dpeloy"}, R"(unknown command "dpeloy" for "app")", "deploy"},
      {{"BUILD"}, R"(unknown command "BUILD" for "app")", "build"},
      {{"grp", "lsit"}, R"(unknown command "lsit" for "app grp")", "list"},
      {{"help", "grp", "shwo"}, R"(unknown command "shwo" for "app grp")", "show"},
      {{"help", "complet"}, R"(unknown command "complet" for "app")", "completion"},
      {{"zzzz"}, R"(unknown command "zzzz" for "app")", ""},
      // help and dep (deploy) are equally close: no clear match.
      {{"hep"}, R"(unknown command "hep" for "app")", ""},
      // A word that names no command reads as that before a mistyped flag
      // after it; a mistyped flag before it comes first (the word may be its value).
      {{"dpeloy", "--for", "x"}, R"(unknown command "dpeloy" for "app")", "deploy"},
      {{"grp", "lsit", "-x"}, R"(unknown command "lsit" for "app grp")", "list"},
      {{"help", "grp", "shwo", "--bogus"}, R"(unknown command "shwo" for "app grp")", "show"},
      {{"grp", "show", "extra", "--bogus"}, R"(unknown command "extra" for "app grp show")",
       "--user extra"},
      {{"--projcet", "dpeloy"}, "unknown flag: --projcet", "--project"},
      {{"deploy", "web", "--focre"}, "unknown flag: --focre", "--force"},
      // A word too many names the one flag of the command that would take it:
      // a value of its type, not given, without a default.
      {{"grp", "show", "alice@acme.test"},
       R"(unknown command "alice@acme.test" for "app grp show")", "--user alice@acme.test"},
      {{"grp", "show", "a b"}, R"(unknown command "a b" for "app grp show")", "--user 'a b'"},
      {{"exact", "a", "b", "c"}, "accepts 2 arg(s), received 3", "--label c"},
      {{"exact", "a"}, "accepts 2 arg(s), received 1", ""},
      // A secret is not repeated: the flag that reads it from standard input is named.
      {{"atmost", "a", "hunter2"}, "accepts at most 1 arg(s), received 2", "--secret-stdin"},
      // "30" fits --user and --days; "c" fits --name and --env.
      {{"grp", "show", "30"}, R"(unknown command "30" for "app grp show")", ""},
      {{"deploy", "a", "b", "c"}, "accepts between 1 and 2 arg(s), received 3", ""},
      {{"grp", "show", "bob", "--user", "alice"}, R"(unknown command "bob" for "app grp show")",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Tree t;
    try {
      t.run(c.args);
      ADD_FAILURE() << "no error";
    } catch (const tr::Error& e) {
      EXPECT_EQ(e.message(), c.message);
      const auto* typo = dynamic_cast<const tr::Mistyped*>(&e);
      EXPECT_EQ(typo ? typo->suggestion() : "", c.suggestion);
    }
  }
}

}  // namespace
}  // namespace tr::cli
