/*
 * Checks the path from a typed command line to a finished program: splitting the line into words
 * and joining them again, finding the program on a PATH, and running it with its output captured
 * or interactively. The splitting tests are plain tables of input and expected result. The others
 * write small shell scripts into temporary directories and run or look up those, so they depend on
 * /bin/sh and a few standard tools, but not on what else is installed.
 */
#include "base/process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "test_support.h"

namespace tr::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::StartsWith;

TEST(ProcessTest, SplitWordsReadsALineAsAPersonTypesIt) {
  struct Case {
    std::string line;
    std::vector<std::string> words;
  };
  // Inside double quotes a backslash escapes a quote or another backslash, but \n stays as two
  // characters. Quoted and bare parts that touch form one word, so c'd'e gives cde, and an empty
  // pair of quotes gives an empty word.
  const std::vector<Case> cases = {
      {"secret-tool lookup service tessarune", {"secret-tool", "lookup", "service", "tessarune"}},
      {"  pass\tshow  'prod token' ", {"pass", "show", "prod token"}},
      {R"(vault read "-field=token" a\ b '')", {"vault", "read", "-field=token", "a b", ""}},
      {R"(x "a \"b\" \\ \n" 'it''s' c'd'e)", {"x", R"(a "b" \ \n)", "its", "cde"}},
      // Quoted, what a shell would act on is a word like any other.
      {R"(x '$HOME|;' "~")", {"x", "$HOME|;", "~"}},
      {"a~b", {"a~b"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitWords(c.line), c.words) << c.line;

  // The advice in the message depends on the character and where it stands: a $ inside double
  // quotes gets a different hint from a bare one, and a leading ~ asks for the full path. In a~b
  // above, the ~ is an ordinary character.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"x 'open", "an unclosed ' quote"},
      {"x \"open", "an unclosed \" quote"},
      {"x \\", "a \\ at the end escapes nothing"},
      {"pass show x | head -1",
       "| needs a shell, and the command runs without one; put what needs one in a script, or "
       "quote it with '"},
      {"get $ENV", "$ needs a shell, and the command runs without one; put what needs one in a "
                   "script, or quote it with '"},
      {"x \"$ENV\"", "$ needs a shell, and the command runs without one; write the value itself, "
                     "or quote it with '"},
      {"~/bin/token", "~ needs a shell, and the command runs without one; give the full path"},
      {"a;b", "; needs a shell, and the command runs without one; put what needs one in a script, "
              "or quote it with '"},
  };
  for (const auto& [line, error] : refused) {
    EXPECT_EQ(ErrorOf([&] { SplitWords(line); }), error) << line;
  }
}

TEST(ProcessTest, JoinWordsQuotesOnlyWhatNeedsIt) {
  const std::vector<std::vector<std::string>> lists = {
      {"secret-tool", "lookup", "service", "tessarune"},
      {"pass", "show", "it's here", "", "~x", "$HOME", "a\"b"},
  };
  EXPECT_EQ(JoinWords(lists[0]), "secret-tool lookup service tessarune");
  // A single quote cannot stand inside single quotes, so the quoting closes, adds \' and opens
  // again: it's here becomes 'it'\''s here'.
  EXPECT_EQ(JoinWords(lists[1]), R"(pass show 'it'\''s here' '' '~x' '$HOME' 'a"b')");
  // Joining and then splitting must give back the same words, including the empty one.
  for (const auto& words : lists) EXPECT_EQ(SplitWords(JoinWords(words)), words);
}

class ProgramsTest : public ::testing::Test {
 protected:
  // program writes an executable shell script of that name into dir.
  std::string program(const TempDir& dir, const std::string& name, const std::string& body) {
    const std::string path = dir.file(name);
    WriteFile(path, "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0755);
    return path;
  }
  // Handed to the scripts as their environment; the PATH lets them find sleep, head and tr.
  Env env{{"PATH", "/usr/bin:/bin"}};
  TempDir first, second;
};

TEST_F(ProgramsTest, FoundOnThePathInItsOrder) {
  const std::string early = program(first, "tool-a", "true");
  program(second, "tool-a", "true");
  const std::string later = program(second, "tool-b", "true");
  WriteFile(first.file("tool-c"), "not executable");
  // The empty entry between the two colons must not end the search: tool-b is found only in the
  // directory after it.
  const std::string path = first.path() + "::" + second.path();
  EXPECT_EQ(FindProgram("tool-a", path), early);
  EXPECT_EQ(FindProgram("tool-b", path), later);
  EXPECT_EQ(FindProgram("tool-c", path), "");
  // A name with a slash is returned as it is, without a search; nothing here creates that file.
  EXPECT_EQ(FindProgram("./relative/x", path), "./relative/x");
  EXPECT_EQ(FindProgram("tool-a", ""), "") << "no PATH finds nothing";
  // The prefix is cut from the names. tool-a is in both directories but is listed once, with the
  // path that FindProgram would choose, and tool-c is left out because it is not executable.
  EXPECT_THAT(ProgramsNamed("tool-", path),
              ElementsAre(std::pair<std::string, std::string>{"a", early},
                          std::pair<std::string, std::string>{"b", later}));
  EXPECT_TRUE(ProgramsNamed("tool-", "").empty());
}

TEST_F(ProgramsTest, RunCapturedReadsOutputWithinItsLimits) {
  struct Case {
    std::string body;
    Captured::End end;
    int status;
    std::string output;
  };
  // Each script runs with a limit of 300 ms and 16 bytes. The one that prints 100 bytes therefore
  // ends as TooLong with the first 16 kept, and sleep 5 ends as TimedOut. For a signal, status
  // holds its number, 15 for SIGTERM.
  const std::vector<Case> cases = {
      {"printf 'tok\\n'; echo to-stderr >&2", Captured::End::Exited, 0, "tok\n"},
      {"read x; echo \"[$x]\"; exit 3", Captured::End::Exited, 3, "[]\n"},  // stdin is empty
      {"echo \"$ONLY\"", Captured::End::Exited, 0, "given\n"},
      {"kill -TERM $$", Captured::End::Signalled, 15, ""},
      {"exec sleep 5", Captured::End::TimedOut, 0, ""},
      {"head -c 100 /dev/zero | tr '\\0' x", Captured::End::TooLong, 0, std::string(16, 'x')},
      // A child left behind that holds the output open is not waited for
      // (its standard error is not the test's, so the test's end does not
      // wait for it either).
      {"echo done; sleep 5 2>/dev/null &", Captured::End::Exited, 0, "done\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string p = program(first, "helper", c.body);
    const auto started = std::chrono::steady_clock::now();
    Env only = env;
    only["ONLY"] = "given";
    const Captured got = RunCaptured(p, {p}, only, 300ms, 16);
    // Less than the 5 seconds the scripts sleep, so waiting for a sleep to finish would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    EXPECT_EQ(got.end, c.end);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.output, c.output);
  }
  EXPECT_THAT(ErrorOf([&] { RunCaptured(first.file("missing"), {"missing"}, env, 1s, 16); }),
              StartsWith("cannot run " + first.file("missing") + ": no such file or directory"));
}

TEST_F(ProgramsTest, RunInteractiveGivesTheProgramsExitStatus) {
  // With x as its argument the script exits 7; with anything else it sends itself SIGINT, which is
  // signal 2, hence 130 below.
  const std::string p = program(first, "plugin", "[ \"$1\" = x ] && exit 7; kill -INT $$");
  EXPECT_EQ(RunInteractive(p, {p, "x"}, env), 7);
  EXPECT_EQ(RunInteractive(p, {p, "y"}, env), 130) << "ended by Ctrl-C: 128 + SIGINT";
  EXPECT_THAT(ErrorOf([&] { RunInteractive(first.file("none"), {"none"}, env); }),
              StartsWith("cannot run "));
}

}  // namespace
}  // namespace tr::testing
