/*
 * Checks how the context file is located, read, edited and written, mostly by running Load, Save
 * and Update on real files in temporary directories and comparing complete error texts. The file
 * under test is chosen through an Env, usually built by envFor, so the settings of whoever runs
 * the tests stay out of play. Choosing, setting and deleting contexts is tested purely in memory.
 * Tests about permissions and ownership depend on the user: as root they either do the critical
 * step in a forked child with uid 65534 or set up files of other users, and some skip without
 * root. The lock tests at the end count the pauses asked of a fake clock.
 */
#include "config/config.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "base/error.h"
#include "test_support.h"

namespace tr::config {

// Stands in tr::config itself, not in the unnamed namespace, because gtest and std::vector find it
// by argument-dependent lookup in the namespace of Context. Comparing whole Contexts lists, as the
// round-trip test does, rests on it too.
bool operator==(const Context& a, const Context& b) {
  return a.Name == b.Name && a.Settings == b.Settings;
}

namespace {

using tr::testing::ErrorOf;

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using tr::testing::ReadFile;
using tr::testing::TempDir;
using tr::testing::WriteFile;

// The inner braces fill Settings by position, and four of the five values are strings, so
// reordering those members would still compile but mix up the values. The certificate authority,
// which sample() does set, stays at its default here.
Context ctx(std::string name, std::string server = "", std::string token = "",
            std::string project = "", std::string tenant = "", bool insecure = false) {
  return Context{std::move(name), {std::move(server), std::move(token), std::move(project),
                                   std::move(tenant), insecure}};
}

// Sets no HOME, so the given path alone decides. A blank path would count as unset and lead to the
// home directory of the account running the tests.
Env envFor(const std::string& path) { return Env{{"TESSARUNE_CONFIG", path}}; }

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. stat
// follows links, so a link yields the mode of its target. If stat fails the test is marked failed
// and the zeroed struct gives 0.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Sorted because a directory is listed in no particular order. Names starting with a dot are
// included, so comparing the whole list also reveals temporary copies left behind.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// One context with every setting filled and one with nothing but a name, so a saved sample shows
// both extremes. Other tests count on there being two contexts, on "lab" being current and on the
// token sitting in the first.
Config sample() {
  Config cfg;
  cfg.CurrentContext = "lab";
  cfg.Contexts = {
      {"lab", "https://lab.example.com", "tsr_abc", "shop", "acme", true, "/etc/lab/ca.pem"},
      {"prod", "", "", "", "", false},
  };
  return cfg;
}

// ---- location --------------------------------------------------------------------

TEST(ConfigPathTest, PrefersTheVariableThenTheHomeDirectory) {
  struct Case {
    Env env;
    std::string want;
  };
  // Blanks around the variable are trimmed, and a variable of blanks only counts as unset. The
  // slash after HOME is not doubled: both "/home/u/" and "/" join cleanly. A relative path is
  // passed through unchanged.
  const std::vector<Case> cases = {
      {{{"TESSARUNE_CONFIG", "  /etc/tr/config.yaml \t"}, {"HOME", "/home/u"}},
       "/etc/tr/config.yaml"},
      {{{"TESSARUNE_CONFIG", "   "}, {"HOME", "/home/u"}}, "/home/u/.tessarune/config.yaml"},
      {{{"HOME", "/home/u/"}}, "/home/u/.tessarune/config.yaml"},
      {{{"HOME", "/"}}, "/.tessarune/config.yaml"},
      {{{"TESSARUNE_CONFIG", "config.yaml"}}, "config.yaml"},
  };
  for (const auto& c : cases) EXPECT_EQ(Path(c.env), c.want);

  // Without HOME the account database answers.
  const passwd* pw = getpwuid(getuid());
  // A uid without an entry in the account database stops the test here, before pw is dereferenced.
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(Path(Env{{"HOME", ""}}), std::string(pw->pw_dir) + "/.tessarune/config.yaml");
}

// ---- reading ----------------------------------------------------------------------

TEST(ConfigLoadTest, MissingOrEmptyFileGivesDefaults) {
  TempDir dir;
  // The directory "sub" does not exist either, so both a missing file and a missing parent must
  // count as no configuration rather than as an error.
  const std::string path = dir.file("sub/config.yaml");
  Config cfg = Load(envFor(path));
  EXPECT_EQ(cfg.APIVersion, "tessarune/v1");
  EXPECT_EQ(cfg.Kind, "Config");
  EXPECT_EQ(cfg.CurrentContext, "");
  EXPECT_TRUE(cfg.Contexts.empty());
  EXPECT_FALSE(std::filesystem::exists(dir.file("sub"))) << "loading must not write";

  WriteFile(dir.file("empty.yaml"), "");
  cfg = Load(envFor(dir.file("empty.yaml")));
  EXPECT_EQ(cfg.APIVersion, "tessarune/v1");
  EXPECT_EQ(cfg.Kind, "Config");
  EXPECT_TRUE(cfg.Contexts.empty());
}

// A version in the file is kept, while an empty kind falls back to "Config". Null values, written
// as ~ or as nothing, read as empty text, and project 0123 stays the text "0123" instead of
// turning into a number. The lone dash is a null entry that still takes its place as a default
// Context, which is why "prod" is found at index 2 of three.
TEST(ConfigLoadTest, ReadsContextsIgnoringUnknownKeys) {
  TempDir dir;
  WriteFile(dir.file("config.yaml"), R"(# written by hand
apiVersion: tessarune/v0
kind: ""
current-context: lab
preferences: {colour: true}
contexts:
  - name: lab
    server: https://lab.example.com:8443/prefix
    token: tsr_abc
    project: 0123
    tenant: ~
    insecure: yes
    comment: ignored
  -
  - name: prod
    server:
    insecure: false
)");
  Config cfg = Load(envFor(dir.file("config.yaml")));
  EXPECT_EQ(cfg.APIVersion, "tessarune/v0");
  EXPECT_EQ(cfg.Kind, "Config");
  EXPECT_EQ(cfg.CurrentContext, "lab");
  ASSERT_EQ(cfg.Contexts.size(), 3u);
  EXPECT_EQ(cfg.Contexts[0],
            (Context{"lab", {"https://lab.example.com:8443/prefix", "tsr_abc", "0123", "", true}}));
  EXPECT_EQ(cfg.Contexts[1], Context{});
  EXPECT_EQ(cfg.Contexts[2], (Context{"prod", {"", "", "", "", false}}));
}

// Lines and columns count from 1 and point at the offending value, not at its key. In "contexts:
// lab" the key, colon and space take ten characters, so the value is reported at column 11. The
// wanted texts leave out the file path, which the loop puts in front.
TEST(ConfigLoadTest, BadContentNamesTheFileAndTheProblem) {
  TempDir dir;
  const std::string path = dir.file("config.yaml");
  struct Case {
    std::string content, want;
  };
  const std::vector<Case> cases = {
      {"contexts: lab\n", "line 1, column 11: contexts: expected a list, found a text"},
      {"contexts:\n- name: a\n  insecure: maybe\n",
       "line 3, column 13: insecure: expected true or false"},
      {"contexts:\n- name: a\n  insecure: [x]\n",
       "line 3, column 13: insecure: expected true or false, found a list"},
      {"contexts:\n- name: [a, b]\n", "line 2, column 9: name: expected a text, found a list"},
      {"contexts:\n- just-a-word\n",
       "line 2, column 3: contexts: expected a context (a mapping), found a text"},
      {"- a\n- b\n", "line 1, column 1: expected a mapping, found a list"},
      {"current-context: {a: 1}\n",
       "line 1, column 18: current-context: expected a text, found a mapping"},
      // Saved again, a text that is not UTF-8 would change without a word.
      {"contexts:\n- name: a\n  token: tsr_\xff\xfe\n", "line 3, column 10: token: not UTF-8 text"},
      {"current-context: \"\xc3\"\n", "line 1, column 18: current-context: not UTF-8 text"},
  };
  for (const auto& c : cases) {
    WriteFile(path, c.content);
    EXPECT_EQ(ErrorOf([&] { Load(envFor(path)); }), path + ": " + c.want) << c.content;
  }

  WriteFile(path, "contexts: [unclosed\n");
  // Caught by hand because the cause matters as well as the text: the outer message must be the
  // path followed by the message of the cause. The parser's own wording is left open, only its
  // start with a line number is fixed.
  try {
    Load(envFor(path));
    // Without this, a Load that accepted the broken list would let the test pass.
    ADD_FAILURE() << "no error";
  } catch (const tr::Error& e) {
    EXPECT_THAT(e.message(), StartsWith(path + ": line "));
    ASSERT_NE(e.cause(), nullptr);
    EXPECT_EQ(e.message(), path + ": " + e.cause()->message());
  }
}

// Whatever the file holds (a pasted token, or another file a link points to)
// stays out of the error: it names the file, the place and what was expected.
TEST(ConfigLoadTest, ErrorsNeverRepeatTheContent) {
  TempDir dir;
  const std::string secret = "tsr_Zq8SECRETvalue0123456789abcdefghijklmn";
  const std::string path = dir.file("config.yaml");
  struct Case {
    std::string content, want, leak;
  };
  // For a bad escape the column is the one just past it. In the "\\UDEADBEEF" row the backslash
  // stands at column 9, the U at 10 and the eight digits end at 18, so the error says 19.
  const std::vector<Case> cases = {
      {secret + "\n", "line 1, column 1: expected a mapping, found a text", "SECRET"},
      {"contexts:\n  - " + secret + "\n",
       "line 2, column 5: contexts: expected a context (a mapping), found a text", "SECRET"},
      {"contexts:\n- insecure: " + secret + "\n",
       "line 2, column 13: insecure: expected true or false", "SECRET"},
      {"token: \"tsr_SECRET\\q\"\n", "line 1, column 21: unknown escape character", "q"},
      {"token: \"\\UDEADBEEF\"\n", "line 1, column 19: invalid unicode", "deadbeef"},
      {"%YAML " + secret + "\n---\n", "line 1, column 1: bad YAML version", "SECRET"},
  };
  for (const auto& c : cases) {
    WriteFile(path, c.content);
    std::string err = ErrorOf([&] { Load(envFor(path)); });
    EXPECT_EQ(err, path + ": " + c.want) << c.content;
    // The path is cut off first, since a directory name could itself contain a short fragment such
    // as "q".
    EXPECT_THAT(err.substr(path.size()), Not(HasSubstr(c.leak)));
  }

  // A link to a file that is not a context file at all.
  WriteFile(dir.file("private.txt"), "root-password-" + secret + "\n");
  // The error has to name the link, the path that was asked for, and not the file behind it.
  const std::string link = dir.file("link.yaml");
  ASSERT_EQ(symlink(dir.file("private.txt").c_str(), link.c_str()), 0);
  EXPECT_EQ(ErrorOf([&] { Load(envFor(link)); }),
            link + ": line 1, column 1: expected a mapping, found a text");
}

// A directory in place of the file fails for root as well, which a file with its read permission
// removed would not.
TEST(ConfigLoadTest, UnreadableFileIsAnError) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("config.yaml"));
  EXPECT_EQ(ErrorOf([&] { Load(envFor(dir.file("config.yaml"))); }),
            "read " + dir.file("config.yaml") + ": is a directory");
}

// Only a regular file of sensible size is read: a named pipe would block the
// run forever, a device or a huge file would eat the memory.
TEST(ConfigLoadTest, RefusesWhatIsNotARegularFileOrTooLarge) {
  TempDir dir;
  const std::string fifo = dir.file("fifo.yaml");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = dir.file("big.yaml");
  WriteFile(big, "");
  // Grows the empty file to one byte past the limit without writing any data.
  ASSERT_EQ(truncate(big.c_str(), kMaxFileSize + 1), 0);

  struct Case {
    std::string path, want;
  };
  const std::vector<Case> cases = {
      {fifo, fifo + ": not a regular file"},
      {"/dev/zero", "/dev/zero: not a regular file"},
      {big, big + ": larger than the 4 MiB a context file may hold"},
  };
  for (const auto& c : cases) {
    // Bounded: a reader stuck on the pipe is set free by opening its other end.
    auto load = std::async(std::launch::async, [&] { return ErrorOf([&] { Load(envFor(c.path)); }); });
    // The get() below waits without limit, and so does the destructor of a future from std::async.
    // A stuck load must therefore be released here or the whole test run would hang.
    if (load.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << c.path << ": still reading after 10s";
      // O_NONBLOCK makes this open fail at once when nobody is reading the pipe, instead of
      // blocking in turn. If a reader is waiting it is let through, and the close then gives it
      // the end of the file.
      int w = open(c.path.c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) close(w);
    }
    EXPECT_EQ(load.get(), c.want);
  }

  // The empty device stands for an empty file, and the limit itself is fine.
  EXPECT_TRUE(Load(envFor("/dev/null")).Contexts.empty());
  // Builds a file of exactly kMaxFileSize bytes: 22 for this start, then kMaxFileSize - 23 filler
  // characters and a final newline. The filler sits behind the "#", so it is a YAML comment and
  // does not affect the result.
  std::string content = "current-context: lab\n#";
  content += std::string(kMaxFileSize - content.size() - 1, 'x') + "\n";
  WriteFile(big, content);
  EXPECT_EQ(Load(envFor(big)).CurrentContext, "lab");
}

// ---- contexts ----------------------------------------------------------------------

TEST(ConfigContextTest, GetContextChoosesByNameCurrentOrOnly) {
  Config cfg;
  cfg.Contexts = {ctx("Prod", "https://a"), ctx("prod", "https://b"), ctx("prod", "https://c")};
  EXPECT_EQ(cfg.GetContext("prod").Settings.server, "https://b");
  EXPECT_EQ(cfg.GetContext("Prod").Settings.server, "https://a");
  EXPECT_EQ(ErrorOf([&] { cfg.GetContext("PROD"); }), "context \"PROD\" is not configured");
  EXPECT_EQ(ErrorOf([&] { cfg.GetContext(""); }), "no platform context configured");

  cfg.CurrentContext = "prod";
  EXPECT_EQ(cfg.GetContext("").Settings.server, "https://b");
  // A current mark that names no existing context is reported by name, with no fallback to another
  // context.
  cfg.CurrentContext = "gone";
  EXPECT_EQ(ErrorOf([&] { cfg.GetContext(""); }), "context \"gone\" is not configured");

  // A single context is used even without a current mark. With no contexts at all the error is the
  // same as for several unmarked ones.
  Config one;
  one.Contexts = {ctx("only", "https://only")};
  EXPECT_EQ(one.GetContext("").Name, "only");
  Config none;
  EXPECT_EQ(ErrorOf([&] { none.GetContext(""); }), "no platform context configured");
}

TEST(ConfigContextTest, SetContextReplacesTheFirstInPlaceOrAppends) {
  Config cfg;
  cfg.Contexts = {ctx("a", "https://a"), ctx("b", "https://b1"), ctx("b", "https://b2")};
  cfg.SetContext(ctx("b", "https://new", "tsr_x"));
  cfg.SetContext(ctx("c", "https://c"));
  ASSERT_EQ(cfg.Contexts.size(), 4u);
  EXPECT_EQ(cfg.Contexts[1], ctx("b", "https://new", "tsr_x"));
  EXPECT_EQ(cfg.Contexts[2].Settings.server, "https://b2");
  EXPECT_EQ(cfg.Contexts[3].Name, "c");
}

// Only the first context of a name goes, and the current mark moves only when its own context is
// deleted, then to the first one left. Here deleting "b" leaves a, b, c with "c" still current;
// deleting "c" makes "a" current, deleting "a" makes it "b", and deleting the last one clears the
// mark.
TEST(ConfigContextTest, DeleteContextPassesTheCurrentMarkOn) {
  Config cfg;
  cfg.Contexts = {ctx("a"), ctx("b"), ctx("b", "second"), ctx("c")};
  cfg.CurrentContext = "c";
  cfg.DeleteContext("b");
  ASSERT_EQ(cfg.Contexts.size(), 3u);
  EXPECT_EQ(cfg.Contexts[1].Settings.server, "second");
  EXPECT_EQ(cfg.CurrentContext, "c");

  cfg.DeleteContext("c");
  EXPECT_EQ(cfg.CurrentContext, "a");
  EXPECT_EQ(ErrorOf([&] { cfg.DeleteContext("c"); }), "context \"c\" is not configured");

  cfg.DeleteContext("a");
  EXPECT_EQ(cfg.CurrentContext, "b");
  cfg.DeleteContext("b");
  EXPECT_EQ(cfg.CurrentContext, "");
  EXPECT_TRUE(cfg.Contexts.empty());
}

// ---- writing -------------------------------------------------------------------------

TEST(ConfigSaveTest, WritesTheDocumentedLayout) {
  TempDir dir;
  const std::string path = dir.file("config.yaml");
  sample().Save(envFor(path));
  // Compared byte for byte. For "prod" the empty settings and the false insecure are left out, but
  // server is written even when empty.
  EXPECT_EQ(ReadFile(path),
            "apiVersion: tessarune/v1\n"
            "kind: Config\n"
            "current-context: lab\n"
            "contexts:\n"
            "    - name: lab\n"
            "      server: https://lab.example.com\n"
            "      token: tsr_abc\n"
            "      project: shop\n"
            "      tenant: acme\n"
            "      insecure: true\n"
            "      certificate-authority: /etc/lab/ca.pem\n"
            "    - name: prod\n"
            "      server: \"\"\n");

  // Without a current context the key is left out altogether, while an empty list of contexts is
  // still written as [].
  Config empty;
  empty.Save(envFor(path));
  EXPECT_EQ(ReadFile(path), "apiVersion: tessarune/v1\nkind: Config\ncontexts: []\n");
}

// Each context holds texts that plain YAML would read as something else: booleans, numbers, null,
// a date, comments, a list entry, or padding that would be trimmed. Save must quote them. A tenant
// "~" written bare, for example, would come back as empty text.
TEST(ConfigSaveTest, RoundTripsTrickyValues) {
  TempDir dir;
  const std::string path = dir.file("config.yaml");
  Config cfg;
  cfg.APIVersion = "tessarune/v0";
  cfg.CurrentContext = "- lab";
  cfg.Contexts = {
      {"- lab", "http://host: 8080/x", "true", "0123", "null", true, "/ca dir/#1: x.pem"},
      {"yes", "https://h/#not-a-comment", " padded ", "1e3", "~", false, "yes"},
      {"#hash", "", "tsr_\"quoted\"\\", "0x1F", "multi\nline", false},
      {"ünïcode", "https://例え.jp", "'single'", "2024-01-02", "@at", false, "/ca/ünï.pem"},
  };
  cfg.Save(envFor(path));
  Config back = Load(envFor(path));
  EXPECT_EQ(back.APIVersion, cfg.APIVersion);
  EXPECT_EQ(back.Kind, "Config");
  EXPECT_EQ(back.CurrentContext, cfg.CurrentContext);
  EXPECT_EQ(back.Contexts, cfg.Contexts) << ReadFile(path);
}

// A value that is not UTF-8 would be written as U+FFFD and read back
// changed; the save is refused, the value not shown, the file left alone.
TEST(ConfigSaveTest, RefusesValuesThatAreNotUTF8) {
  TempDir dir;
  const std::string path = dir.file("config.yaml");
  sample().Save(envFor(path));
  const std::string before = ReadFile(path);
  struct Case {
    std::function<void(Config&)> spoil;
    std::string error;
  };
  // The three values break UTF-8 in different ways: a byte that never occurs in it, a lead byte
  // without its continuation, and an encoded surrogate, which has the right bit pattern but is
  // forbidden. A context name may appear in the error, with the bad byte escaped, because it tells
  // which context is meant; a token may not.
  const Case cases[] = {
      {[](Config& c) { c.Contexts[0].Settings.token = "tsr_s3cret\xff"; }, "context \"lab\": token is not UTF-8 text"},
      {[](Config& c) { c.Contexts[1].Name = "pr\xc3od"; }, "context \"pr\\xc3od\": name is not UTF-8 text"},
      {[](Config& c) { c.CurrentContext = "\xed\xa0\x80"; }, "current-context is not UTF-8 text"},
  };
  for (const auto& c : cases) {
    Config cfg = sample();
    c.spoil(cfg);
    std::string err = ErrorOf([&] { cfg.Save(envFor(path)); });
    EXPECT_EQ(err, c.error);
    EXPECT_THAT(err, Not(HasSubstr("s3cret")));
    EXPECT_EQ(ReadFile(path), before);
  }
}

// The home directory is missing too, so Save has to create two levels, both closed to other users.
// The listings after each save show that neither a temporary copy nor a lock file stays behind.
TEST(ConfigSaveTest, CreatesPrivateDirectoriesAndFiles) {
  TempDir dir;
  const std::string home = dir.file("home");
  Env env{{"HOME", home}};
  Config().Save(env);
  const std::string path = home + "/.tessarune/config.yaml";
  EXPECT_EQ(modeOf(home), 0700u);
  EXPECT_EQ(modeOf(home + "/.tessarune"), 0700u);
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(entries(home + "/.tessarune"), std::vector<std::string>{"config.yaml"});

  // An existing file keeps the mode its owner gave it.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  sample().Save(env);
  EXPECT_EQ(modeOf(path), 0640u);
  EXPECT_EQ(Load(env).Contexts.size(), 2u);
  EXPECT_EQ(entries(home + "/.tessarune"), std::vector<std::string>{"config.yaml"});
}

TEST(ConfigSaveTest, FileNameAloneIsSavedInTheWorkingDirectory) {
  TempDir dir;
  const auto before = std::filesystem::current_path();
  // The working directory belongs to the whole process, so it is put back before anything is
  // checked. ErrorOf turns a failure of Save into text, which lets the line that restores it run
  // in that case too.
  std::filesystem::current_path(dir.path());
  std::string err = ErrorOf([] { sample().Save(envFor("config.yaml")); });
  std::filesystem::current_path(before);
  EXPECT_EQ(err, "(no error)");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"config.yaml"});
  EXPECT_EQ(Load(envFor(dir.file("config.yaml"))).CurrentContext, "lab");
}

// The file behind the link must be replaced, not the link itself, which would otherwise become a
// plain file and leave the target out of date. The link is relative, so it has to be resolved from
// its own directory and not from the working directory. Both directories are checked for
// leftovers.
TEST(ConfigSaveTest, ReplacesTheFileALinkPointsTo) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("real"));
  const std::string target = dir.file("real/config.yaml");
  WriteFile(target, "apiVersion: tessarune/v1\nkind: Config\ncontexts: []\n");
  ASSERT_EQ(chmod(target.c_str(), 0644), 0);
  std::filesystem::create_directory(dir.file("home"));
  const std::string link = dir.file("home/config.yaml");
  ASSERT_EQ(symlink("../real/config.yaml", link.c_str()), 0);

  sample().Save(envFor(link));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(std::filesystem::read_symlink(link), "../real/config.yaml");
  EXPECT_EQ(Load(envFor(target)).CurrentContext, "lab");
  EXPECT_EQ(modeOf(target), 0644u);
  EXPECT_EQ(entries(dir.file("real")), std::vector<std::string>{"config.yaml"});
  EXPECT_EQ(entries(dir.file("home")), std::vector<std::string>{"config.yaml"});
}

// Runs f in a child process without root's power to ignore permissions and
// returns what it reports.
std::string asUnprivileged(const std::function<std::string()>& f) {
  // Without root f runs right here; as root it runs in a child, where changes to captured
  // variables never reach the caller. The returned text is therefore the only result to rely on.
  if (geteuid() != 0) return f();
  int fds[2];
  if (pipe(fds) != 0) return "(pipe failed)";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // The group is dropped first, because once the uid is changed the process no longer has the
    // right to change its gid.
    std::string out = (setgid(65534) == 0 && setuid(65534) == 0) ? f() : "(setuid failed)";
    ssize_t n = write(fds[1], out.data(), out.size());
    // _exit skips destructors and exit handlers, so the child neither cleans up the parent's
    // temporary directory nor flushes output buffers copied by fork.
    _exit(n == static_cast<ssize_t>(out.size()) ? 0 : 1);
  }
  // The parent's own write end has to be closed, or the read loop would never see the end of the
  // data. Reading comes before waitpid, so a child with a long text cannot block on a full pipe.
  close(fds[1]);
  std::string out;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return out;
}

TEST(ConfigSaveTest, FailedSaveLeavesTheOldFileIntact) {
  TempDir dir;
  const std::string locked = dir.file("locked");
  const std::string path = locked + "/config.yaml";
  std::filesystem::create_directory(locked);
  const std::string old = "apiVersion: tessarune/v1\nkind: Config\ncurrent-context: old\ncontexts: []\n";
  WriteFile(path, old);
  // Lets the unprivileged child pass through the temporary directory to reach the locked one.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);  // writable in place, but the directory is not
  // Without write permission on the directory no new file can be created beside the old one.
  // Writing into the file itself would work, so an untouched file shows that Save does not fall
  // back to that.
  ASSERT_EQ(chmod(locked.c_str(), 0555), 0);

  std::string err = asUnprivileged([&] { return ErrorOf([&] { sample().Save(envFor(path)); }); });
  EXPECT_EQ(err, "open " + path + ": permission denied");
  EXPECT_EQ(ReadFile(path), old);
  EXPECT_EQ(entries(locked), std::vector<std::string>{"config.yaml"});
  // Entries can only be removed from a writable directory, so the permission is given back for the
  // cleanup when the test runs without root.
  chmod(locked.c_str(), 0755);
}

// Root editing a user's file must leave it the user's.
TEST(ConfigSaveTest, KeepsTheOwnerAndGroupOfTheFileItReplaces) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the file to another user";
  TempDir dir;
  const std::string path = dir.file("config.yaml");
  Config().Save(envFor(path));
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);

  // Root creates the new file, which would belong to root unless Save hands it to the previous
  // owner and group.
  sample().Save(envFor(path));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(Load(envFor(path)).CurrentContext, "lab");
}

// A writable directory is not enough: whoever may not write the file may not
// replace it, nor hand it to an owner or group of their own.
TEST(ConfigSaveTest, AFileThatMayNotBeWrittenStaysAsItWas) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to set up files of other users";
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string shared = dir.file("shared");
  std::filesystem::create_directory(shared);
  // Anyone may create and rename files here, so only the permissions and ownership of the file
  // itself can stop the save.
  ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
  const std::string path = shared + "/config.yaml";
  const std::string old = "apiVersion: tessarune/v1\nkind: Config\ncurrent-context: old\ncontexts: []\n";
  struct Case {
    uid_t uid;
    gid_t gid;
    mode_t mode;
    std::string want;
  };
  // In the first case the user cannot open the file for writing. In the second they own it and
  // can, but the new copy would need group 0, and an unprivileged process may only give a file a
  // group it belongs to, so the save fails at a later step.
  const std::vector<Case> cases = {
      {0, 0, 0644, "open " + path + ": permission denied"},        // read-only for the user
      {65534, 0, 0660, "chown " + path + ": operation not permitted"},  // group not theirs
  };
  for (const auto& c : cases) {
    WriteFile(path, old);
    ASSERT_EQ(chown(path.c_str(), c.uid, c.gid), 0);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    std::string err = asUnprivileged([&] { return ErrorOf([&] { sample().Save(envFor(path)); }); });
    EXPECT_EQ(err, c.want);
    EXPECT_EQ(ReadFile(path), old);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.uid);
    EXPECT_EQ(st.st_gid, c.gid);
    // The failed chown comes when a copy may already exist, so this checks that it has been
    // removed.
    EXPECT_EQ(entries(shared), std::vector<std::string>{"config.yaml"});
  }
}

// A save killed half-way leaves its temporary copy, tokens included: that copy
// is private to the owner, and the next save clears it away.
TEST(ConfigSaveTest, ASaveKilledHalfWayLeavesAPrivateCopyTheNextSaveRemoves) {
  TempDir dir;
  const std::string path = dir.file("config.yaml");
  Config().Save(envFor(path));
  // Wider than the mode expected of the leftover copy, so that 0600 cannot have been taken over
  // from the file.
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  // Two decoys the cleanup must spare: one shares the prefix but has a different ending, the other
  // belongs to another file name.
  WriteFile(dir.file(".config.yaml.tmp-keep"), "not of the pattern");
  WriteFile(dir.file(".other.yaml.tmp-abc123"), "another file's");

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The file size limit kills the process in the middle of writing.
    rlimit noCore{0, 0};
    // The first line of the saved text alone is longer than 16 bytes, so a write runs into the
    // limit and raises SIGXFSZ, which ends the process by default.
    rlimit tiny{16, 16};
    // The default action of SIGXFSZ also dumps core; a zero limit prevents the core file.
    setrlimit(RLIMIT_CORE, &noCore);
    setrlimit(RLIMIT_FSIZE, &tiny);
    // No exception may escape into the child's copy of the test runner. If Save does return or
    // throw, the child exits normally and the parent's check for the signal fails.
    try {
      sample().Save(envFor(path));
    } catch (...) {
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;

  std::vector<std::string> leftovers;
  for (const std::string& name : entries(dir.path())) {
    // rfind with position 0 can only match at the start, so this is a prefix test.
    if (name.rfind(".config.yaml.tmp-", 0) == 0 && name != ".config.yaml.tmp-keep") {
      leftovers.push_back(name);
    }
  }
  ASSERT_EQ(leftovers.size(), 1u) << ::testing::PrintToString(entries(dir.path()));
  EXPECT_EQ(modeOf(dir.file(leftovers[0])), 0600u);
  // The first save held a default Config, so an empty current context means that nothing of the
  // sample got through.
  EXPECT_EQ(Load(envFor(path)).CurrentContext, "") << "the file itself is untouched";

  sample().Save(envFor(path));
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{".config.yaml.tmp-keep",
                                                           ".other.yaml.tmp-abc123", "config.yaml"}));
  EXPECT_EQ(modeOf(path), 0644u);
  EXPECT_EQ(Load(envFor(path)).CurrentContext, "lab");
}

// The mkdir error names the path component that is a plain file, not the missing directory below
// it. A directory in the place of the file itself is reported by the open.
TEST(ConfigSaveTest, ReportsPathsThatCannotHoldTheFile) {
  TempDir dir;
  WriteFile(dir.file("plain"), "x");
  EXPECT_EQ(ErrorOf([&] { Config().Save(envFor(dir.file("plain/sub/config.yaml"))); }),
            "mkdir " + dir.file("plain") + ": not a directory");
  std::filesystem::create_directory(dir.file("taken"));
  EXPECT_EQ(ErrorOf([&] { Config().Save(envFor(dir.file("taken"))); }),
            "open " + dir.file("taken") + ": is a directory");
}

}  // namespace
}  // namespace tr::config

namespace tr::config {
namespace {

// ---- the lock --------------------------------------------------------------------------

TEST(ConfigUpdateTest, WaitsForTheLockABoundedTimeThenLeavesTheFileAlone) {
  TempDir dir;
  const std::string path = dir.file("config.yaml");
  sample().Save(envFor(path));
  const std::string before = ReadFile(path);
  const std::string link = dir.file("link.yaml");
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);

  // Another run holds the lock.
  int held = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  // flock belongs to the open file description, not to the process. Update opens the lock file on
  // its own and is therefore kept out just as a separate command would be.
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  tr::testing::FakeClock clock;
  bool changed = false;
  // A link to the file waits for the same lock.
  for (const std::string& via : {path, link}) {
    clock.sleeps.clear();
    // Through the link too, the message names the real file and its lock, because both paths must
    // end up at one lock.
    EXPECT_EQ(ErrorOf([&] { Update(envFor(via), clock.clock(), [&](Config&) { changed = true; }); }),
              path + " is being changed by another tessarune-cli command (waited 10s for " + path +
                  ".lock); try again");
    // The pauses are added up instead of timed. None may exceed 100 ms and the sum must lie from
    // 10 s to just under 11 s; a hundred pauses of 100 ms would fit.
    Clock::Duration waited{};
    for (auto d : clock.sleeps) {
      EXPECT_LE(d, std::chrono::milliseconds(100));
      waited += d;
    }
    EXPECT_GE(waited, std::chrono::seconds(10));
    EXPECT_LT(waited, std::chrono::seconds(11));
  }
  // The change must not even be called without the lock, since it would work on contents another
  // command is about to replace.
  EXPECT_FALSE(changed);
  EXPECT_EQ(ReadFile(path), before);

  // Released, the next run goes through at once.
  close(held);
  // The empty list checked below shows that the lock is tried before the first pause. The lock
  // file created above was not deleted, so its mere existence must not count as being locked.
  clock.sleeps.clear();
  Config saved = Update(envFor(link), clock.clock(), [](Config& c) { c.CurrentContext = "prod"; });
  EXPECT_EQ(saved.CurrentContext, "prod");
  EXPECT_TRUE(clock.sleeps.empty());
  EXPECT_EQ(Load(envFor(path)).CurrentContext, "prod");

  // An error in the change saves nothing.
  EXPECT_EQ(ErrorOf([&] { Update(envFor(path), clock.clock(), [](Config& c) {
              c.CurrentContext = "half";
              throw tr::Error("refused");
            }); }),
            "refused");
  // The change had already set "half" when it threw, so it must have worked on a copy in memory
  // that was never saved.
  EXPECT_EQ(Load(envFor(path)).CurrentContext, "prod");
}

// Root changing a user's file leaves the user able to change it afterwards:
// the file and its lock file stay usable by the user.
TEST(ConfigUpdateTest, AfterRootTheUserCanStillChangeTheFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string userDir = dir.file("user");
  std::filesystem::create_directory(userDir);
  ASSERT_EQ(chown(userDir.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(userDir.c_str(), 0700), 0);
  const std::string path = userDir + "/config.yaml";
  // The user makes the first save, so the file starts out as theirs and root's update has an owner
  // to preserve.
  std::string err = asUnprivileged([&] { return ErrorOf([&] { Config().Save(envFor(path)); }); });
  ASSERT_EQ(err, "(no error)");

  tr::testing::FakeClock clock;
  // Save leaves no lock file, so this update is the first to need one and root creates it. The
  // user must still be able to open it afterwards.
  Update(envFor(path), clock.clock(), [](Config& c) { c.CurrentContext = "by-root"; });
  err = asUnprivileged([&] {
    return ErrorOf([&] {
      // Appending proves that the user's run read what root had written: "by-root" becomes
      // "by-root+user".
      Update(envFor(path), Clock::Real(), [](Config& c) { c.CurrentContext += "+user"; });
    });
  });
  EXPECT_EQ(err, "(no error)");
  EXPECT_EQ(Load(envFor(path)).CurrentContext, "by-root+user");
}

// The empty device stores nothing: it takes no lock and gets no file beside it.
TEST(ConfigUpdateTest, TheEmptyDeviceNeedsNoLock) {
  // The returned Config carries the change although nothing is stored. As root, a save that
  // replaced its target would turn the device into an ordinary file, and the last Load would then
  // find "x".
  tr::testing::FakeClock clock;
  Config saved = Update(envFor("/dev/null"), clock.clock(), [](Config& c) { c.CurrentContext = "x"; });
  EXPECT_EQ(saved.CurrentContext, "x");
  EXPECT_FALSE(std::filesystem::exists("/dev/null.lock"));
  EXPECT_TRUE(Load(envFor("/dev/null")).CurrentContext.empty());
}

}  // namespace
}  // namespace tr::config
