// The --jq filter: results, compile errors and run-time errors.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "base/error.h"
#include "base/output.h"
#include "render/filter.h"
#include "test_support.h"

namespace tr::render {
namespace {

using tr::testing::ErrorOf;

namespace json = boost::json;

// Sets the terminal mode on each call, so a filter used twice carries nothing over from the call
// before. If Apply throws, the text written so far is lost with the local stream; tests that check
// output next to an error call Apply themselves.
std::string apply(Filter& f, const json::value& v, KeyOrder order = KeyOrder::Sorted,
                  bool terminal = false) {
  std::ostringstream out;
  f.ToTerminal(terminal);
  f.Apply(out, v, order);
  return out.str();
}

// Each result ends with its own line break, and a filter without results prints nothing at all.
// The commas in ".[0].missing, true, length" yield three results from one document: null for the
// absent field, true, and 2 for the two records.
TEST(Filter, PrintsTextsBareAndOtherValuesAsCompactJSON) {
  const json::value records = json::parse(
      R"([{"name":"web","status":{"phase":"Failed"},"spec":{"port":8080,"tags":["a","b"]}},)"
      R"({"name":"api","status":{"phase":"Running"},"spec":{"port":9090.5}}])");
  struct Case {
    const char* expression;
    std::string want;
  } cases[] = {
      {".[] | .name", "web\napi\n"},
      {R"(.[] | select(.status.phase=="Failed") | .name)", "web\n"},
      {".[0].spec", R"({"port":8080,"tags":["a","b"]})" "\n"},
      {".[].spec.port", "8080\n9090.5\n"},
      {".[0].missing, true, length", "null\ntrue\n2\n"},
      {"empty", ""},
      {R"("<a & b>")", "<a & b>\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(apply(*Filter::Compile(c.expression), records), c.want) << c.expression;
  }
}

// A text result is the text: its tabs and line breaks split the output as
// the expression means them to. On a terminal it shows as log text does
// there: nothing else in it can drive the terminal.
TEST(Filter, TextsAreRawAndCannotDriveATerminal) {
  // The raw string leaves the escapes to the JSON parser, so the second name holds real ESC, BEL,
  // CR and LF bytes when the filter sees it.
  const json::value v = json::parse(
      R"([{"id":"a1","name":"web"},{"id":"a2","name":"evil\u001b]0;owned\u0007\rx\nsecond"}])");
  // The @tsv case shows \r and \n as two characters even off a terminal, because jq's @tsv escapes
  // them itself. The next-to-last case is the terminal's doing: ESC, BEL and the lone CR become
  // visible text, while the line break passes. Colour sequences pass too, as the last case shows.
  struct Case {
    const char* expression;
    bool terminal;
    std::string want;
  } cases[] = {
      {R"(.[] | [.id, .name] | @tsv)", false,
       "a1\tweb\na2\tevil\x1b]0;owned\x07\\rx\\nsecond\n"},
      {".[0] | [.id, .name] | join(\"\\t\")", true, "a1\tweb\n"},
      {".[1].name", false, "evil\x1b]0;owned\x07\rx\nsecond\n"},
      {".[1].name", true, "evil\\x1b]0;owned\\x07\\rx\nsecond\n"},
      {"\"\\u001b[31mred\\u001b[0m\"", true, "\x1b[31mred\x1b[0m\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.expression) + (c.terminal ? " on a terminal" : ""));
    EXPECT_EQ(apply(*Filter::Compile(c.expression), v, KeyOrder::Sorted, c.terminal), c.want);
  }
}

TEST(Filter, KeepsTheKeyOrderOfTheDocument) {
  // Boost.JSON objects keep the order of insertion, so zeta stands first until something sorts the
  // keys.
  json::object o;
  o["zeta"] = 1;
  o["alpha"] = 2;
  // One compiled filter serves both orders, as the order is an argument of Apply and not part of
  // the compiled expression.
  const auto f = Filter::Compile(".");
  EXPECT_EQ(apply(*f, o, KeyOrder::Declared), R"({"zeta":1,"alpha":2})" "\n");
  EXPECT_EQ(apply(*f, o, KeyOrder::Sorted), R"({"alpha":2,"zeta":1})" "\n");
}

// The second output must hold only the second document's result, so no state of the first run may
// remain in the filter.
TEST(Filter, RunsAgainForEveryDocument) {
  const auto f = Filter::Compile(".name");
  EXPECT_EQ(apply(*f, json::parse(R"({"name":"one"})")), "one\n");
  EXPECT_EQ(apply(*f, json::parse(R"({"name":"two"})")), "two\n");
}

// The blank expression takes the same path as the empty one, so neither is reported as a jq syntax
// error. In nosuchfunction/0 the number is jq's count of arguments.
TEST(Filter, CompileErrorsAreOneLine) {
  struct Case {
    const char* expression;
    std::string want;
  } cases[] = {
      {".[] | &&",
       "--jq: syntax error, unexpected INVALID_CHARACTER (Unix shell quoting issues?) at "
       "<top-level>, line 1"},
      {".[] | nosuchfunction", "--jq: nosuchfunction/0 is not defined at <top-level>, line 1"},
      {"", "--jq needs an expression, for example --jq '.[].name'"},
      {"  \t", "--jq needs an expression, for example --jq '.[].name'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorOf([&] { Filter::Compile(c.expression); }), c.want) << c.expression;
  }
}

// Results are written as they come, so those before the error stay in the output. halt ends the
// run early without an error: .[1] would have printed 2, and does not. The line break at the end
// of halt_error's text is dropped, so the message stays on one line.
TEST(Filter, RunTimeErrorsFollowTheResultsBeforeThem) {
  struct Case {
    const char* expression;
    std::string output;
    std::string error;
  } cases[] = {
      {R"(.[0], .a)", "1\n", R"(--jq: Cannot index array with string "a")"},
      {R"(.[0], error("stop here"))", "1\n", "--jq: stop here"},
      {R"(.[0], ("gone\n" | halt_error))", "1\n", "--jq: gone"},
      {R"(.[0], halt, .[1])", "1\n", "(no error)"},
      {R"(.[0], input)", "1\n", "--jq: no more inputs: --jq reads the one document of the command"},
  };
  const json::value v = json::parse("[1,2]");
  for (const auto& c : cases) {
    const auto f = Filter::Compile(c.expression);
    // The stream is declared outside the lambda so that its text can still be read after Apply has
    // thrown.
    std::ostringstream out;
    EXPECT_EQ(ErrorOf([&] { f->Apply(out, v, KeyOrder::Sorted); }), c.error) << c.expression;
    EXPECT_EQ(out.str(), c.output) << c.expression;
  }
}

// The answer of token create, as a filter's errors must never show it.
const char* const kSecret = "tsr_0123456789abcdef0123456789abcdef";

// A message made from a value of the document is replaced as a whole, while jq's own type errors
// keep the type names and lose the value. Compare .[$t], where the key comes from the document and
// is left out, with .["token"], where the key is a literal of the expression and is shown.
TEST(Filter, RunTimeErrorsNeverQuoteTheDocument) {
  const json::value token = json::parse(std::string(R"({"name":"ci","token":")") + kSecret + R"("})");
  const std::string hidden =
      "--jq: the filter failed; its message is not shown, as it may quote the document";
  struct Case {
    const char* expression;
    std::string error;
  } cases[] = {
      {"error", hidden},
      {".token | error", hidden},
      {"error(.token)", hidden},
      {".token | halt_error", hidden},
      {".token | tonumber", "--jq: a text it parsed is not valid JSON"},
      {".token | fromjson", "--jq: a text it parsed is not valid JSON"},
      {".token + 1", "--jq: string and number cannot be added"},
      {"1 - .token", "--jq: number and string cannot be subtracted"},
      {".token | keys", "--jq: string has no keys"},
      {".token | test(1)", hidden},
      {".token[]", "--jq: Cannot iterate over string"},
      {".token as $t | [] | .[$t]", "--jq: Cannot index array with string"},
      {"{(.token | length): 1}", "--jq: Cannot use number as object key"},
      {".name | .[0]", "--jq: Cannot index string with number"},
      // What the expression spells out itself may be shown.
      {R"([.token] | .["token"])", R"(--jq: Cannot index array with string "token")"},
      {R"(error("the token is wrong"))", "--jq: the token is wrong"},
  };
  for (const auto& c : cases) {
    const auto f = Filter::Compile(c.expression);
    std::ostringstream out;
    const std::string error = ErrorOf([&] { f->Apply(out, token, KeyOrder::Sorted); });
    EXPECT_EQ(error, c.error) << c.expression;
    // This holds whatever the table expects: the digits are a piece from inside the secret, so a
    // message quoting only part of it around them is caught as well.
    EXPECT_EQ(error.find("0123456789"), std::string::npos) << c.expression;
  }
}

// Refusal happens in Compile, before there is a document. The words count only where they are
// code, so the check has to follow texts and comments. In "\(1 | (2))" it must match the inner
// parentheses to find where the text ends, or it would take the include after it for part of the
// text.
TEST(Filter, RefusesModulesBeforeRunning) {
  struct Case {
    const char* expression;
    bool refused;
  } cases[] = {
      {R"(import "a" as a; .)", true},
      {R"(import "a" as $data; .)", true},
      {R"(include "a"; .)", true},
      {"\n  include \"lib/x\" ; .", true},
      {R"jq("\(1 | (2))" | . as $x | include "a"; .)jq", true},
      // The words elsewhere: a field, an object key, a text, a comment.
      {"{import: 1, include: 2} | .import + .include", false},
      {R"jq("import \("include")")jq", false},
      {". | length # import \"a\"", false},
  };
  for (const auto& c : cases) {
    if (c.refused) {
      EXPECT_EQ(ErrorOf([&] { Filter::Compile(c.expression); }), "--jq: modules are not supported")
          << c.expression;
    } else {
      EXPECT_NO_THROW(Filter::Compile(c.expression)) << c.expression;
    }
  }
}

// setenv for a test's lifetime.
class ScopedEnv {
 public:
  // Only the pointer to the name is kept, so the name must outlive the object; the callers pass
  // literals. The old value is copied before setenv, which may invalidate what getenv returned.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  // Runs on every way out of the test's scope, so later tests in the process see the variable as
  // it was.
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time, at the end of its own life.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  // Empty means the variable was not set, which differs from set to an empty text: the first is
  // undone by unsetenv, the second by setenv.
  std::optional<std::string> old_;
};

TEST(Filter, IsExactlyTheExpressionTyped) {
  tr::testing::TempDir home;
  // Declared after the directory and so destroyed first: HOME points elsewhere again before the
  // directory object goes away.
  ScopedEnv homeVar("HOME", home.path());
  {
    // jq reads definitions from a .jq file in the home directory by itself. The inner block closes
    // the stream, so the text is on disk before Compile could look for it.
    std::ofstream(home.file(".jq")) << "def fromhome: \"loaded\";\n";
  }
  EXPECT_EQ(ErrorOf([&] { Filter::Compile("fromhome"); }),
            "--jq: fromhome/0 is not defined at <top-level>, line 1");
  // A start-up file that does not compile breaks nothing.
  {
    std::ofstream(home.file(".jq")) << "def broken: ;\n";
  }
  EXPECT_EQ(apply(*Filter::Compile(".a"), json::parse(R"({"a":1})")), "1\n");
}

// jq offers the environment both as $ENV and as env, so both are asked. The length of 0 shows that
// no variable at all is visible, not just that this one is hidden.
TEST(Filter, SeesNoEnvironment) {
  ScopedEnv token("TESSARUNE_TOKEN", kSecret);
  const auto f = Filter::Compile("$ENV.TESSARUNE_TOKEN, env.TESSARUNE_TOKEN, ($ENV | length)");
  EXPECT_EQ(apply(*f, json::parse("{}")), "null\nnull\n0\n");
}

TEST(Filter, StopsAtTheFirstFailedWrite) {
  // By default SIGPIPE would end the test process at the first write to the broken pipe. Ignored,
  // it leaves write to fail with EPIPE, which is the error under test.
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  // With no reader left, writes to the other end fail.
  close(pipeEnds[0]);
  // On Linux this device answers writes with ENOSPC, like a full disk.
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  struct Case {
    int fd;
    int code;
    std::string error;
  } cases[] = {
      {full, ENOSPC, "writing standard output: no space left on device"},
      {pipeEnds[1], EPIPE, "writing standard output: broken pipe"},
  };
  // Without the stop, the first would end with the error below instead.
  const auto f = Filter::Compile(R"(limit(3000000; repeat(1)), error("never reached"))");
  for (const auto& c : cases) {
    FdBuf buf(c.fd);
    std::ostream out(&buf);
    try {
      f->Apply(out, json::value(nullptr), KeyOrder::Sorted);
      ADD_FAILURE() << "no error for " << c.error;
    } catch (const WriteError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
      EXPECT_EQ(e.code, c.code);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
  close(full);
  close(pipeEnds[1]);
  sigaction(SIGPIPE, &previous, nullptr);
}

TEST(Filter, BoundsTheMemoryOfARun) {
  // The sanitizer's allocator ends a process that runs out of memory itself
  // (its own report, exit status 1), before the library or the filter can.
  if (tr::testing::UnderSanitizers()) {
    GTEST_SKIP() << "AddressSanitizer ends a run out of memory by itself";
  }
  // 64 << 20 is 67108864 bytes, the 64 MiB named in the message.
  constexpr std::size_t limit = std::size_t{64} << 20;
  const std::string tooMuch = "--jq: the filter used more than 64 MiB of memory";
  // The first case grows one array, the second nests without end, and the third shows that results
  // printed before the limit was hit are kept. The last one collects 100000 numbers, which must
  // fit: the limit leaves ordinary filters alone.
  struct Case {
    const char* expression;
    std::string output, error;
  } cases[] = {
      {"[range(1e9)] | length", "", tooMuch},
      {"def f: [f]; f", "", tooMuch},
      {"1, ([range(1e9)] | length)", "1\n", tooMuch},
      {"[range(100000)] | length", "100000\n", "(no error)"},
  };
  for (const auto& c : cases) {
    // The limit is fixed at compile time and each case gets a new filter, so no run starts with
    // memory used by another.
    const auto f = Filter::Compile(c.expression, limit);
    std::ostringstream out;
    EXPECT_EQ(ErrorOf([&] { f->Apply(out, json::value(nullptr), KeyOrder::Sorted); }),
              c.error)
        << c.expression;
    EXPECT_EQ(out.str(), c.output) << c.expression;
  }
}

}  // namespace
}  // namespace tr::render
