// The shell: effective settings, the lazy client and output format, the
// version command, and the one road every failure takes out of Execute.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>

#include "base/error.h"
#include "base/strings.h"
#include "cmd/app.h"
#include "command_test.h"

namespace tr::cmd {
namespace {

using tr::testing::Succeeded;

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using tr::testing::RunCli;
using tr::testing::TempDir;
using tr::testing::WriteFile;

// The complete text that follows the error line after a 401. The test compares it with the very
// end of stderr, so nothing may be printed after it.
constexpr const char* kHint =
    "Hint: the access token is missing, expired, or revoked. Mint a new one in the console "
    "under API tokens, then run tessarune-cli configure again.\n";

// The two contexts differ in every field, so a wrong choice shows at once. dev has a tenant but
// neither insecure nor a certificate authority; prod is the reverse. prod's "insecure: true" also
// lets a case try to switch it off from the environment.
constexpr const char* kTwoContexts =
    "apiVersion: tessarune/v1\n"
    "kind: Config\n"
    "current-context: dev\n"
    "contexts:\n"
    "    - name: dev\n"
    "      server: https://dev.example\n"
    "      token: tsr_dev\n"
    "      project: devproj\n"
    "      tenant: devten\n"
    "    - name: prod\n"
    "      server: https://prod.example\n"
    "      token: tsr_prod\n"
    "      project: prodproj\n"
    "      insecure: true\n"
    "      certificate-authority: /etc/prod/ca.pem\n";

// Blank entries are passed over and the first other one is returned without its surrounding white
// space. With nothing left to choose, the result is an empty string, not an error.
TEST(ShellFirst, TakesTheFirstNonBlankTrimmed) {
  // "" and the two blanks are skipped, " a " is trimmed to "a", and "b" is not reached.
  EXPECT_EQ(first({"", "  ", " a ", "b"}), "a");
  EXPECT_EQ(first({"\tx\n"}), "x");
  EXPECT_EQ(first({" ", ""}), "");
  EXPECT_EQ(first({}), "");
}

// The value is trimmed and then compared with regard to case: " true " counts, "tRUE" does not.
// Other words, "yes" and "on" among them, mean false and raise no error.
TEST(ShellEnvBool, OnlySixSpellingsMeanTrue) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"1", true},      {"t", true},      {"T", true},      {"TRUE", true},    {"true", true},
      {"True", true},   {" true ", true}, {"0", false},     {"f", false},      {"false", false},
      {"FALSE", false}, {"", false},      {"yes", false},   {"on", false},     {"tRUE", false},
      {"2", false},
  };
  for (const auto& [value, want] : cases) {
    EXPECT_EQ(envBool(Env{{"V", value}}, "V"), want) << "value '" << value << "'";
  }
  EXPECT_FALSE(envBool(Env{}, "V"));  // unset
}

// One App over a context file in a temporary directory.
struct Shell {
  // The streams are declared before app because members are destroyed in reverse order: the App
  // writes to them, so they must outlive it.
  TempDir dir;
  Env env;
  std::istringstream in;
  std::ostringstream out, err;
  std::unique_ptr<App> app;

  // An empty text means that no file is created, which is not the same as an empty file. The path
  // is set after extra is taken over, so a case cannot point the App at a context file outside the
  // temporary directory.
  explicit Shell(const std::string& file, Env extra = {}) : env(std::move(extra)) {
    env["TESSARUNE_CONFIG"] = dir.file("config.yaml");
    if (!file.empty()) WriteFile(dir.file("config.yaml"), file);
    // Built last, when the environment is complete and the file is in place.
    app = std::make_unique<App>(in, out, err, env);
  }
};

// Global flag values for a case, as the parser would leave them.
Options flags(std::function<void(Options&)> set) {
  // Starts from default Options, so the fields a case does not set look like flags that were not
  // given.
  Options o;
  set(o);
  return o;
}

// want holds the complete settings, so a case also checks that the fields it does not mention kept
// their values.
struct SettingsCase {
  std::string name;
  Options opts;
  Env env;
  Settings want;
};

TEST(ShellSettings, FlagThenEnvironmentThenContext) {
  // The values go by position: server, token, project, tenant, insecure, certificate authority. A
  // member added in the middle of Settings would shift them. Where the file gives nothing, as for
  // prod's tenant, the expected value is empty.
  const Settings dev{"https://dev.example", "tsr_dev", "devproj", "devten", false};
  const Settings prod{"https://prod.example", "tsr_prod", "prodproj", "", true, "/etc/prod/ca.pem"};
  // Takes the settings by value, so changing the copy leaves dev and prod as they are for the
  // cases that follow.
  auto with = [](Settings s, auto change) {
    change(s);
    return s;
  };
  const std::vector<SettingsCase> cases = {
      {"current context", {}, {}, dev},
      {"--context with blanks", flags([](Options& o) { o.contextName = " prod "; }), {}, prod},
      {"TESSARUNE_CONTEXT", {}, {{"TESSARUNE_CONTEXT", "prod"}}, prod},
      {"blank TESSARUNE_CONTEXT is unset", {}, {{"TESSARUNE_CONTEXT", "   "}}, dev},
      {"flag before env for the context", flags([](Options& o) { o.contextName = "prod"; }),
       {{"TESSARUNE_CONTEXT", "dev"}}, prod},
      {"blank --server falls to the environment", flags([](Options& o) { o.connection.server = "  "; }),
       {{"TESSARUNE_SERVER", " https://env.example "}},
       with(dev, [](Settings& s) { s.server = "https://env.example"; })},
      {"--server before the environment", flags([](Options& o) { o.connection.server = "https://flag.example"; }),
       {{"TESSARUNE_SERVER", "https://env.example"}},
       with(dev, [](Settings& s) { s.server = "https://flag.example"; })},
      {"environment before the context",
       {},
       {{"TESSARUNE_TOKEN", "tsr_env"}, {"TESSARUNE_PROJECT", "envproj"},
        {"TESSARUNE_TENANT", "envten"}},
       with(dev,
            [](Settings& s) {
              s.token = "tsr_env";
              s.project = "envproj";
              s.tenant = "envten";
            })},
      {"flags trimmed", flags([](Options& o) {
         o.connection.token = " tsr_flag ";
         o.connection.project = " p ";
         o.connection.tenant = "\tt";
       }), {},
       with(dev,
            [](Settings& s) {
              s.token = "tsr_flag";
              s.project = "p";
              s.tenant = "t";
            })},
      {"--insecure", flags([](Options& o) { o.connection.insecure = true; }), {}, with(dev, [](Settings& s) { s.insecure = true; })},
      {"env true switches insecure on", {}, {{"TESSARUNE_INSECURE", "T"}},
       with(dev, [](Settings& s) { s.insecure = true; })},
      {"yes is not true", {}, {{"TESSARUNE_INSECURE", "yes"}}, dev},
      {"env false cannot switch the context's insecure off", flags([](Options& o) { o.contextName = "prod"; }),
       {{"TESSARUNE_INSECURE", "false"}}, prod},
      {"certificate authority from the environment before the context",
       flags([](Options& o) { o.contextName = "prod"; }),
       {{"TESSARUNE_CERTIFICATE_AUTHORITY", " ca/env.pem "}},
       with(prod, [](Settings& s) { s.certificateAuthority = "ca/env.pem"; })},
      {"--certificate-authority before the environment", flags([](Options& o) {
         o.contextName = "prod";
         o.connection.certificateAuthority = "flag.pem";
       }),
       {{"TESSARUNE_CERTIFICATE_AUTHORITY", "env.pem"}},
       with(prod, [](Settings& s) { s.certificateAuthority = "flag.pem"; })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Shell sh(kTwoContexts, c.env);
    // The flags are set after the App is built, which works because settings() looks at opts when
    // it is called.
    sh.app->opts = c.opts;
    Settings got = sh.app->settings();
    // Compared field by field, so that a failure names the field that came from the wrong place.
    EXPECT_EQ(got.server, c.want.server);
    EXPECT_EQ(got.token, c.want.token);
    EXPECT_EQ(got.project, c.want.project);
    EXPECT_EQ(got.tenant, c.want.tenant);
    EXPECT_EQ(got.insecure, c.want.insecure);
    EXPECT_EQ(got.certificateAuthority, c.want.certificateAuthority);
  }
}

// Without a current-context, a context is used only if it is the single one in the file. Where no
// context can be chosen, the server stays empty and settings() does not throw.
TEST(ShellSettings, WhichContextTheFileGives) {
  const std::string one =
      "contexts:\n    - name: only\n      server: https://only.example\n      project: p1\n";
  const std::string twoWithoutCurrent =
      "contexts:\n    - name: a\n      server: https://a.example\n"
      "    - name: b\n      server: https://b.example\n";
  // This file also has just one context, like the first, but a current-context that names no entry
  // does not fall back to it.
  const std::string danglingCurrent =
      "current-context: gone\ncontexts:\n    - name: a\n      server: https://a.example\n";
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"only context without current", one, "https://only.example"},
      {"two contexts, none current", twoWithoutCurrent, ""},
      {"current names no context", danglingCurrent, ""},
      {"no file", "", ""},
  };
  for (const auto& [name, file, server] : cases) {
    SCOPED_TRACE(name);
    Shell sh(file);
    EXPECT_EQ(sh.app->settings().server, server);
  }
}

// A context asked for by name is held to a stricter rule than the file's own current-context: if
// it is missing, settings() throws instead of returning empty values.
TEST(ShellSettings, NamedContextMustExistAndFileMustParse) {
  Shell sh(kTwoContexts, {{"TESSARUNE_CONTEXT", "nope"}});
  try {
    sh.app->settings();
    // Reached only if settings() returned. Without this line the test would pass when nothing is
    // thrown, since the message is checked in the handler alone.
    ADD_FAILURE() << "no error";
  } catch (const tr::Error& e) {
    EXPECT_EQ(e.message(), R"(context "nope" is not configured)");
  }
  // Built outside EXPECT_THROW: creating an App over a broken file must succeed, and the error
  // belongs to the call of settings().
  Shell bad("contexts: [unclosed\n");
  EXPECT_THROW(bad.app->settings(), tr::Error);
}

// Settings are not kept between calls, unlike the client and the output format below. The second
// read also shows that an empty file is no error and gives empty settings.
TEST(ShellSettings, ReadsTheFileOnEveryCall) {
  Shell sh(kTwoContexts);
  EXPECT_EQ(sh.app->settings().project, "devproj");
  WriteFile(sh.dir.file("config.yaml"), "");
  EXPECT_EQ(sh.app->settings().project, "");
}

// The first successful api() fixes the client for the life of the App, so flags must be in place
// before that call. A failed call keeps nothing, which is why the same App can go on once a server
// is set.
TEST(ShellLazyState, ClientIsBuiltOnceFromTheSettings) {
  Shell sh("");
  EXPECT_THROW(sh.app->api(), tr::Error);  // no server anywhere; nothing stored
  sh.app->opts.connection.server = "https://flag.example";
  sh.app->opts.connection.token = "tsr_x";
  sh.app->opts.connection.project = "shop";
  client::Client& c = sh.app->api();
  EXPECT_EQ(c.Server(), "https://flag.example");
  EXPECT_EQ(c.Project(), "shop");
  sh.app->opts.connection.server = "https://other.example";
  // Comparing addresses shows that it is the same object and not an equal one, so references
  // handed out earlier stay good.
  EXPECT_EQ(&sh.app->api(), &c);
  EXPECT_EQ(sh.app->api().Server(), "https://flag.example");
}

// The format follows the same rule as the client: failures are forgotten, the first success stays.
// Once " JSON " has been read, without regard to case or blanks, setting csv again changes
// nothing.
TEST(ShellLazyState, OutputFormatIsParsedOnceAndErrorsAreNotStored) {
  Shell sh("");
  sh.app->opts.output = "csv";
  EXPECT_THROW(sh.app->outputFormat(), tr::Error);
  // Asked a second time to show that the failed first call did not leave a format behind that
  // would now be returned.
  EXPECT_THROW(sh.app->outputFormat(), tr::Error);
  sh.app->opts.output = " JSON ";
  EXPECT_EQ(sh.app->outputFormat(), render::Format::Json);
  sh.app->opts.output = "csv";
  EXPECT_EQ(sh.app->outputFormat(), render::Format::Json);

  // opts.output says csv again at this point, so JSON here means that the printer uses the stored
  // format. The key "a" is printed ahead of "b" although it was given after it.
  cmd::printDocument(*sh.app->printer(cmd::documentView("test", {})),
                     boost::json::value{{"b", 1}, {"a", "x"}});
  EXPECT_EQ(sh.out.str(), "{\n  \"a\": \"x\",\n  \"b\": 1\n}\n");
}

// Whole command lines with no connection settings in the environment: only
// the context file's path, which holds no file until a test writes one.
class ShellRunTest : public tr::testing::CommandTest {
 protected:
  // Assigns the whole environment instead of adding to it, so a server or token set there by the
  // base class is gone and cannot hide what the file and the flags give.
  ShellRunTest() { env = {{"TESSARUNE_CONFIG", configPath()}}; }
};

// The server and project lines depend on what the settings hold, so the three runs print the
// context's values, the flags' values and no such lines at all.
TEST_F(ShellRunTest, PrintsServerAndDefaultProjectWhenKnown) {
  WriteFile(configPath(), kTwoContexts);
  auto r = run({"version"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_EQ(r.out, std::string("tessarune-cli version ") + Version() +
                       "\nserver: https://dev.example\ndefault project: devproj\n");

  // The global flags reach the settings, before or after the command word.
  r = run({"--context", "prod", "version", "--server", "https://flag.example", "-p=shop"});
  ASSERT_TRUE(Succeeded(r));
  // prod is chosen, yet nothing of it shows: the flags after the command word replace both its
  // server and its project. "-p=shop" gives shop, without the equals sign.
  EXPECT_EQ(r.out, std::string("tessarune-cli version ") + Version() +
                       "\nserver: https://flag.example\ndefault project: shop\n");

  // Nothing known: the version line alone.
  std::filesystem::remove(configPath());
  r = run({"version"});
  EXPECT_EQ(r.out, std::string("tessarune-cli version ") + Version() + "\n");
}

// settings() throws on a file like this one, as the test above on named contexts shows. version
// must still print its own line, exit with 0 and write nothing to stderr, so it stays usable when
// the configuration is broken.
TEST_F(ShellRunTest, SucceedsWithoutAUsableContext) {
  WriteFile(configPath(), "contexts: [unclosed\n");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"version"}, {"version", "--context", "nope"}}) {
    auto r = run(args);
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("tessarune-cli version ") + Version() + "\n");
    EXPECT_EQ(r.err, "");
  }
  auto r = run({"version", "--short"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(Version()) + "\n");
  r = run({"version", "-o", "json"});
  EXPECT_EQ(r.status, 0);
  // Server and project are left out of the document when they are unknown; they are not printed as
  // empty strings.
  EXPECT_EQ(r.out, std::string("{\n  \"version\": \"") + Version() + "\"\n}\n");
}

TEST_F(ShellRunTest, VersionPrintsItsDataInTheFormatAsked) {
  WriteFile(configPath(), kTwoContexts);
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
  } cases[] = {
      {{"version", "--context", "prod", "-o", "json"},
       std::string("{\n  \"version\": \"") + Version() +
           "\",\n  \"server\": \"https://prod.example\",\n  \"project\": \"prodproj\"\n}\n",
       ""},
      {{"version", "-o", "yaml", "--server", "https://u:pw@h.example"},
       std::string("version: \"") + Version() + "\"\nserver: https://***@h.example\nproject: devproj\n",
       ""},
      {{"version", "-o", "xml"}, "",
       "Error: unsupported output \"xml\"; use table, json, yaml, or name\n"},
      {{"version", "-o", "name"}, "",
       "Error: version does not print kind/name lines; use -o json or -o yaml, or leave -o out\n"},
      {{"version", "--short", "-o", "json"}, "",
       "Error: version --short does not print JSON; leave -o out\n"},
  };
  for (const Case& c : cases) {
    auto r = run(c.args);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    // The status follows from the case: an expected error text means 1, an empty one means 0.
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
  }
}

// The messages are listed without the "Error: " that is put before each of them. An unknown word
// is reported with the command it was given to, so "config nosuch" names "tessarune-cli config"
// and not the root.
TEST_F(ShellRunTest, OneErrorLineNoUsageExitOne) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"nosuch"}, R"(unknown command "nosuch" for "tessarune-cli")"},
      {{"--version"}, "unknown flag: --version"},
      {{"version", "--bogus"}, "unknown flag: --bogus"},
      {{"version", "-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"version", "--short=maybe"},
       R"(invalid argument "maybe" for "--short" flag: not a boolean; use true or false)"},
      {{"version", "extra"}, R"(unknown command "extra" for "tessarune-cli version")"},
      {{"version", "-p"}, "flag needs an argument: 'p' in -p"},
      {{"config", "nosuch"}, R"(unknown command "nosuch" for "tessarune-cli config")"},
  };
  for (const auto& [args, message] : cases) {
    auto r = run(args);
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Compared as a whole, so a usage text or a second line after the message would fail the case.
    EXPECT_EQ(r.err, "Error: " + message + "\n");
  }
}

// The hint depends on the status of the refusal, which must survive being wrapped in another
// error; a 403 through the same endpoint gets none.
TEST_F(ShellRunTest, WrappedUnauthorizedGetsTheHintOtherStatusesDoNot) {
  platform.on("GET", "/api/v1/auth/session", 401, R"({"error":"token revoked"})");
  // configure wraps the platform's refusal in a message of its own.
  auto r = run({"configure", "--server", platform.url(), "--token", "tsr_abc"});
  // The run counts as failed although the configuration was saved.
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: configuration saved, but the platform rejected the "
                                "credential: "));
  // The newline before the hint makes sure that it starts a line of its own and is not joined to
  // the message.
  EXPECT_THAT(r.err, ::testing::EndsWith(std::string("\n") + kHint));

  platform.on("GET", "/api/v1/auth/session", 403, R"({"error":"forbidden"})");
  // This run has no flags and its environment names no server, so it reaches the platform through
  // the configuration saved by configure above. The two runs cannot change places.
  r = run({"whoami"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: "));
  EXPECT_THAT(r.err, Not(HasSubstr("Hint:")));
  // A single newline means that the error line is all there is.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
}

// The three ways to ask for help must print the same text, so its content is checked once, on the
// output of the bare command. Calling the program without arguments is no error: the status is 0
// and stderr is empty.
TEST_F(ShellRunTest, NoArgumentsHelpFlagAndHelpCommandAgree) {
  auto bare = run({});
  ASSERT_EQ(bare.status, 0);
  EXPECT_EQ(bare.err, "");
  EXPECT_EQ(run({"--help"}).out, bare.out);
  EXPECT_EQ(run({"help"}).out, bare.out);
  const std::string& h = bare.out;
  EXPECT_THAT(h, StartsWith(
                     "tessarune-cli manages the TessaRune Container Platform: projects, "
                     "applications,\n"
                     "repositories, secrets, hosts, builds, releases, tenants, accounts, "
                     "certificates,\n"
                     "DNS zones, pod flavors, and observability.\n\n"
                     "Configuration is a context file at ~/.tessarune/config.yaml."));
  EXPECT_THAT(h, HasSubstr("Usage:\n  tessarune-cli [command]\n"));
  EXPECT_THAT(h, HasSubstr("Examples:\n  # "));
  EXPECT_THAT(h, HasSubstr("  tessarune-cli release approve --project sample-project --latest\n"));
  // These are whole lines, padding included. The longest flag, --certificate-authority, sets the
  // column where the descriptions begin, so adding a longer one would shift all of them.
  for (const char* line : {
           "      --certificate-authority string   PEM file of extra certificate authorities to "
           "trust (env TESSARUNE_CERTIFICATE_AUTHORITY)\n",
           "      --context string                 configuration context to use (default: current-context)\n",
           "      --insecure                       skip TLS verification (evaluation platforms only)\n",
           "  -o, --output string                  output format: table, json, yaml, name\n",
           "  -p, --project string                 default project name or identifier (env TESSARUNE_PROJECT)\n",
           "      --server string                  platform URL; overrides the context (env TESSARUNE_SERVER)\n",
           "      --tenant string                  default tenant name or identifier (env TESSARUNE_TENANT)\n",
           "      --token string                   access token; overrides the context (env TESSARUNE_TOKEN)\n",
       }) {
    EXPECT_THAT(h, HasSubstr(line));
  }
  EXPECT_THAT(h, HasSubstr("  version     Print the client version\n"));
  EXPECT_THAT(h, ::testing::EndsWith(
                     "Use \"tessarune-cli [command] --help\" for more information about a "
                     "command.\n"));

  // Below the root the seven flags are global flags.
  auto v = run({"version", "--help"});
  // The flags of the command itself come in a list of their own, with the column set by -h, --help
  // and --short and not by the longer global ones.
  EXPECT_THAT(v.out, HasSubstr("Flags:\n  -h, --help    help for version\n"
                               "      --short   print only the version number\n"));
  EXPECT_THAT(v.out, HasSubstr("Global Flags:\n      --certificate-authority string"));
}

// The scripts are made from the commands the program really has, so each is searched for something
// that belongs to version: bash for its command path, fish for the same description that the help
// prints.
TEST_F(ShellRunTest, ScriptsCoverTheRealTree) {
  auto r = run({"completion", "bash"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_THAT(r.out, HasSubstr("complete -o default -F __tessarune_cli_complete tessarune-cli"));
  EXPECT_THAT(r.out, HasSubstr("'tessarune-cli/version') cmdpath='tessarune-cli version'"));
  r = run({"completion", "zsh"});
  EXPECT_THAT(r.out, StartsWith("#compdef tessarune-cli\n"));
  r = run({"completion", "fish"});
  EXPECT_THAT(r.out, HasSubstr("-a 'version' -d 'Print the client version'"));
}

// ---- the real binary ----------------------------------------------------------------

struct Exit {
  // The exit status of the program, or -1 if it could not be started or did not end by exiting.
  int status;
  std::string out;
};

// Runs the built program through the shell with a time limit.
Exit runBinary(const std::string& envAssignments, const std::string& args) {
  // The pieces are joined without quoting and read by the shell, so paths and arguments must not
  // contain blanks or shell characters. The assignments apply to timeout, and the program inherits
  // them. A run that hangs is stopped after ten seconds and reported by timeout as status 124.
  // 2>&1 puts stderr into the same text as stdout.
  std::string cmd = envAssignments + " timeout 10 " + tr::testing::CliBinary() + " " + args +
                    " 2>&1";
  Exit e{-1, ""};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return e;
  // fgets takes at most 255 characters at a time; a longer line arrives in pieces that are
  // appended in order, so the size does not limit the output.
  char buf[256];
  while (fgets(buf, sizeof buf, p)) e.out += buf;
  // Called once the output is read to its end. pclose waits for the shell and returns a wait
  // status, not the exit code: on Linux an exit with 1 comes back as 256, which the macros below
  // turn into 1.
  int raw = pclose(p);
  e.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return e;
}

TEST(ShellBinary, ShortVersionOpensNoContextFile) {
  TempDir dir;
  // Opening a FIFO without a writer blocks: a run that tried to read the
  // context file would hit the time limit.
  const std::string fifo = dir.file("config.yaml");
  // An ASSERT, because without the FIFO the run would have nothing to block on and the test would
  // prove nothing.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Exit e = runBinary("TESSARUNE_CONFIG=" + fifo, "version --short");
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.out, std::string(Version()) + "\n");
}

// The same failure as in the tests above, but seen from outside the process: the returned status
// must become the exit status of the program. The error line appears in out because runBinary
// joins the two streams.
TEST(ShellBinary, FailureExitsWithStatusOne) {
  TempDir dir;
  // No file exists at this path, yet the error is about the command word and not about the missing
  // configuration.
  Exit e = runBinary("TESSARUNE_CONFIG=" + dir.file("config.yaml"), "get-nothing");
  EXPECT_EQ(e.status, 1);
  EXPECT_EQ(e.out, "Error: unknown command \"get-nothing\" for \"tessarune-cli\"\n");
}

}  // namespace
}  // namespace tr::cmd
