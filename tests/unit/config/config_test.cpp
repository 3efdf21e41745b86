#include "config/config.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "test_support.h"

namespace tr::config {

bool operator==(const Context& a, const Context& b) {
  return a.Name == b.Name && a.Server == b.Server && a.Token == b.Token &&
         a.Project == b.Project && a.Tenant == b.Tenant && a.Insecure == b.Insecure;
}

namespace {

using tr::testing::ErrorOf;

using ::testing::HasSubstr;
using ::testing::StartsWith;
using tr::testing::ReadFile;
using tr::testing::TempDir;
using tr::testing::WriteFile;

Context ctx(std::string name, std::string server = "", std::string token = "",
            std::string project = "", std::string tenant = "", bool insecure = false) {
  return Context{std::move(name), std::move(server), std::move(token),
                 std::move(project), std::move(tenant), insecure};
}

Env envFor(const std::string& path) { return Env{{"TESSARUNE_CONFIG", path}}; }

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

Config sample() {
  Config cfg;
  cfg.CurrentContext = "lab";
  cfg.Contexts = {
      {"lab", "https://lab.example.com", "tsr_abc", "shop", "acme", true},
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
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(Path(Env{{"HOME", ""}}), std::string(pw->pw_dir) + "/.tessarune/config.yaml");
}

// ---- reading ----------------------------------------------------------------------

TEST(ConfigLoadTest, MissingOrEmptyFileGivesDefaults) {
  TempDir dir;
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
            (Context{"lab", "https://lab.example.com:8443/prefix", "tsr_abc", "0123", "", true}));
  EXPECT_EQ(cfg.Contexts[1], Context{});
  EXPECT_EQ(cfg.Contexts[2], (Context{"prod", "", "", "", "", false}));
}

TEST(ConfigLoadTest, BadContentNamesTheFileAndTheProblem) {
  TempDir dir;
  const std::string path = dir.file("config.yaml");
  struct Case {
    std::string content, want;
  };
  const std::vector<Case> cases = {
      {"contexts: lab\n", "line 1, column 11: contexts: cannot read \"lab\" as a list"},
      {"contexts:\n- name: a\n  insecure: maybe\n",
       "line 3, column 13: insecure: cannot read \"maybe\" as a boolean"},
      {"contexts:\n- name: [a, b]\n", "line 2, column 9: name: cannot read a list as a text"},
      {"contexts:\n- just-a-word\n",
       "line 2, column 3: contexts: cannot read \"just-a-word\" as a context"},
      {"- a\n- b\n", "line 1, column 1: cannot read a list as a mapping"},
      {"current-context: {a: 1}\n",
       "line 1, column 18: current-context: cannot read a mapping as a text"},
  };
  for (const auto& c : cases) {
    WriteFile(path, c.content);
    EXPECT_EQ(ErrorOf([&] { Load(envFor(path)); }), path + ": " + c.want) << c.content;
  }

  WriteFile(path, "contexts: [unclosed\n");
  try {
    Load(envFor(path));
    ADD_FAILURE() << "no error";
  } catch (const tr::Error& e) {
    EXPECT_THAT(e.message(), StartsWith(path + ": line "));
    ASSERT_NE(e.cause(), nullptr);
    EXPECT_EQ(e.message(), path + ": " + e.cause()->message());
  }
}

TEST(ConfigLoadTest, UnreadableFileIsAnError) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("config.yaml"));
  EXPECT_EQ(ErrorOf([&] { Load(envFor(dir.file("config.yaml"))); }),
            "read " + dir.file("config.yaml") + ": is a directory");
}

// ---- contexts ----------------------------------------------------------------------

TEST(ConfigContextTest, GetContextChoosesByNameCurrentOrOnly) {
  Config cfg;
  cfg.Contexts = {ctx("Prod", "https://a"), ctx("prod", "https://b"), ctx("prod", "https://c")};
  EXPECT_EQ(cfg.GetContext("prod").Server, "https://b");
  EXPECT_EQ(cfg.GetContext("Prod").Server, "https://a");
  EXPECT_EQ(ErrorOf([&] { cfg.GetContext("PROD"); }), "context \"PROD\" is not configured");
  EXPECT_EQ(ErrorOf([&] { cfg.GetContext(""); }), "no platform context configured");

  cfg.CurrentContext = "prod";
  EXPECT_EQ(cfg.GetContext("").Server, "https://b");
  cfg.CurrentContext = "gone";
  EXPECT_EQ(ErrorOf([&] { cfg.GetContext(""); }), "context \"gone\" is not configured");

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
  EXPECT_EQ(cfg.Contexts[2].Server, "https://b2");
  EXPECT_EQ(cfg.Contexts[3].Name, "c");
}

TEST(ConfigContextTest, DeleteContextPassesTheCurrentMarkOn) {
  Config cfg;
  cfg.Contexts = {ctx("a"), ctx("b"), ctx("b", "second"), ctx("c")};
  cfg.CurrentContext = "c";
  cfg.DeleteContext("b");
  ASSERT_EQ(cfg.Contexts.size(), 3u);
  EXPECT_EQ(cfg.Contexts[1].Server, "second");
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
            "    - name: prod\n"
            "      server: \"\"\n");

  Config empty;
  empty.Save(envFor(path));
  EXPECT_EQ(ReadFile(path), "apiVersion: tessarune/v1\nkind: Config\ncontexts: []\n");
}

TEST(ConfigSaveTest, RoundTripsTrickyValues) {
  TempDir dir;
  const std::string path = dir.file("config.yaml");
  Config cfg;
  cfg.APIVersion = "tessarune/v0";
  cfg.CurrentContext = "- lab";
  cfg.Contexts = {
      {"- lab", "http://host: 8080/x", "true", "0123", "null", true},
      {"yes", "https://h/#not-a-comment", " padded ", "1e3", "~", false},
      {"#hash", "", "tsr_\"quoted\"\\", "0x1F", "multi\nline", false},
      {"ünïcode", "https://例え.jp", "'single'", "2024-01-02", "@at", false},
  };
  cfg.Save(envFor(path));
  Config back = Load(envFor(path));
  EXPECT_EQ(back.APIVersion, cfg.APIVersion);
  EXPECT_EQ(back.Kind, "Config");
  EXPECT_EQ(back.CurrentContext, cfg.CurrentContext);
  EXPECT_EQ(back.Contexts, cfg.Contexts) << ReadFile(path);
}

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
  std::filesystem::current_path(dir.path());
  std::string err = ErrorOf([] { sample().Save(envFor("config.yaml")); });
  std::filesystem::current_path(before);
  EXPECT_EQ(err, "(no error)");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"config.yaml"});
  EXPECT_EQ(Load(envFor(dir.file("config.yaml"))).CurrentContext, "lab");
}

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
  if (geteuid() != 0) return f();
  int fds[2];
  if (pipe(fds) != 0) return "(pipe failed)";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string out = (setgid(65534) == 0 && setuid(65534) == 0) ? f() : "(setuid failed)";
    ssize_t n = write(fds[1], out.data(), out.size());
    _exit(n == static_cast<ssize_t>(out.size()) ? 0 : 1);
  }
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
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);  // writable in place, but the directory is not
  ASSERT_EQ(chmod(locked.c_str(), 0555), 0);

  std::string err = asUnprivileged([&] { return ErrorOf([&] { sample().Save(envFor(path)); }); });
  EXPECT_EQ(err, "open " + path + ": permission denied");
  EXPECT_EQ(ReadFile(path), old);
  EXPECT_EQ(entries(locked), std::vector<std::string>{"config.yaml"});
  chmod(locked.c_str(), 0755);
}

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
