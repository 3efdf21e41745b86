// The context file: read with yaml-cpp, written by the shared YAML writer, and
// replaced atomically so a failed save never leaves half a file behind.
// Commands that change it do so under an advisory lock (Update), so runs that
// overlap queue up instead of overwriting each other's changes.
#include "config/config.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "base/strings.h"
#include "render/render.h"

namespace tr::config {

namespace {

using client::Connection;

constexpr Setting kSettings[] = {
    {"server", 0, "TESSARUNE_SERVER", "platform URL; overrides the context (env TESSARUNE_SERVER)",
     "The platform URL, without /api/v1 (--server).", &Connection::server, nullptr, true},
    {"token", 0, "TESSARUNE_TOKEN", "access token; overrides the context (env TESSARUNE_TOKEN)",
     "The access token (--token).", &Connection::token},
    {"project", 'p', "TESSARUNE_PROJECT",
     "default project name or identifier (env TESSARUNE_PROJECT)",
     "The default project, by name or identifier (--project).", &Connection::project},
    {"tenant", 0, "TESSARUNE_TENANT", "default tenant name or identifier (env TESSARUNE_TENANT)",
     "The default tenant, by name or identifier (--tenant).", &Connection::tenant},
    {"insecure", 0, "TESSARUNE_INSECURE", "skip TLS verification (evaluation platforms only)",
     "1, t, T, TRUE, true or True: skip TLS verification (--insecure; evaluation platforms "
     "only).",
     nullptr, &Connection::insecure},
    {"certificate-authority", 0, "TESSARUNE_CERTIFICATE_AUTHORITY",
     "PEM file of extra certificate authorities to trust (env TESSARUNE_CERTIFICATE_AUTHORITY)",
     "A PEM file of certificate authorities to trust besides the system's "
     "(--certificate-authority).",
     &Connection::certificateAuthority},
};

constexpr std::string_view kDefaultAPIVersion = "tessarune/v1";
constexpr std::string_view kDefaultKind = "Config";

// ---- reading ----------------------------------------------------------------

// Where a node sits in the file, as "line L, column C: ".
std::string at(const YAML::Node& n) {
  YAML::Mark m = n.Mark();
  if (m.is_null()) return "";
  return "line " + std::to_string(m.line + 1) + ", column " + std::to_string(m.column + 1) + ": ";
}

// What a node is, never what it says: the file may hold anything, a token or
// another file a link points to, and errors must not repeat it.
std::string kindOf(const YAML::Node& n) {
  switch (n.Type()) {
    case YAML::NodeType::Sequence: return "a list";
    case YAML::NodeType::Map: return "a mapping";
    default: return "a text";
  }
}

tr::Error unexpected(const YAML::Node& n, std::string_view key, std::string_view want) {
  std::string where = at(n);
  if (!key.empty()) where += std::string(key) + ": ";
  return tr::Error(where + "expected " + std::string(want) + ", found " + kindOf(n));
}

// A key's value as text. A missing or null value is the empty text; any
// scalar is taken as written. A text that is not UTF-8 is refused: the file
// is written as UTF-8, so saving it would change it without a word.
std::string text(const YAML::Node& parent, const char* key) {
  YAML::Node n = parent[key];
  if (!n || n.IsNull()) return "";
  if (!n.IsScalar()) throw unexpected(n, key, "a text");
  if (!ValidUTF8(n.Scalar())) throw tr::Error(at(n) + key + ": not UTF-8 text");
  return n.Scalar();
}

// words: a key's value as a list of texts; missing or null is none.
std::vector<std::string> words(const YAML::Node& parent, const char* key) {
  YAML::Node n = parent[key];
  std::vector<std::string> out;
  if (!n || n.IsNull()) return out;
  if (!n.IsSequence()) throw unexpected(n, key, "a list of words");
  for (const YAML::Node& item : n) {
    if (!item.IsScalar()) throw unexpected(item, key, "a word (a text)");
    if (!ValidUTF8(item.Scalar())) throw tr::Error(at(item) + key + ": not UTF-8 text");
    out.push_back(item.Scalar());
  }
  return out;
}

bool boolean(const YAML::Node& parent, const char* key) {
  YAML::Node n = parent[key];
  if (!n || n.IsNull()) return false;
  bool b = false;
  if (!n.IsScalar()) throw unexpected(n, key, "true or false");
  if (!YAML::convert<bool>::decode(n, b)) {
    throw tr::Error(at(n) + key + ": expected true or false");
  }
  return b;
}

Context decodeContext(const YAML::Node& n) {
  Context c;
  if (!n || n.IsNull()) return c;
  if (!n.IsMap()) throw unexpected(n, "contexts", "a context (a mapping)");
  c.Name = text(n, "name");
  for (const Setting& s : kSettings) {
    const std::string key(s.key);
    if (s.text) c.Settings.*s.text = text(n, key.c_str());
    if (s.on) c.Settings.*s.on = boolean(n, key.c_str());
  }
  c.TokenCommand = words(n, "token-command");
  return c;
}

Config decodeNode(const YAML::Node& root) {
  Config cfg;
  if (!root || root.IsNull()) return cfg;
  if (!root.IsMap()) throw unexpected(root, "", "a mapping");
  cfg.APIVersion = text(root, "apiVersion");
  cfg.Kind = text(root, "kind");
  cfg.CurrentContext = text(root, "current-context");
  YAML::Node list = root["contexts"];
  if (list && !list.IsNull()) {
    if (!list.IsSequence()) throw unexpected(list, "contexts", "a list");
    for (const YAML::Node& item : list) cfg.Contexts.push_back(decodeContext(item));
  }
  return cfg;
}

Config decode(std::string_view content) {
  try {
    return decodeNode(YAML::Load(std::string(content)));
  } catch (const YAML::Exception& e) {
    std::string where = e.mark.is_null() ? ""
                                         : "line " + std::to_string(e.mark.line + 1) + ", column " +
                                               std::to_string(e.mark.column + 1) + ": ";
    // The reader's messages are fixed texts, a few of which end in the
    // offending characters after ": "; those are cut off.
    std::string msg = e.msg.substr(0, e.msg.find(": "));
    if (msg.empty()) msg = "not valid YAML";
    throw tr::Error(where + msg);
  }
}

// isNullDevice: st is the empty device /dev/null, whose reads end at once and
// whose writes vanish; it stands for "no file" wherever a file is wanted.
bool isNullDevice(const struct stat& st) {
  if (!S_ISCHR(st.st_mode)) return false;
  struct stat null {};
  return stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) && null.st_rdev == st.st_rdev;
}

// ---- writing ----------------------------------------------------------------

std::string dirName(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// makeDirs creates dir and its missing parents with mode 0700.
void makeDirs(const std::string& dir) {
  if (dir.empty() || dir == "." || dir == "/") return;
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) throw SystemError("mkdir", dir, ENOTDIR);
    return;
  }
  makeDirs(dirName(dir));
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw SystemError("mkdir", dir, errno);
}

// resolveLinks follows symbolic links from path to the file they finally name,
// which need not exist yet.
std::string resolveLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) throw SystemError("readlink", path, errno);
    std::string target(buf.data(), static_cast<size_t>(n));
    if (target.empty() || target.front() != '/') {
      std::string dir = dirName(path);
      if (!dir.empty()) target = (dir == "/" ? "/" : dir + "/") + target;
    }
    path = target;
  }
  throw SystemError("open", path, ELOOP);
}

// tempPrefix: the name of the temporary files of a save of path, before the
// six characters mkstemp fills in.
std::string tempPrefix(const std::string& base) { return "." + base + ".tmp-"; }

// removeLeftovers deletes the temporary files that earlier saves of this file
// left behind when they were killed half-way (each a full copy, tokens
// included). Saves run under the lock, so none of them is in use. Only names
// of the exact pattern go: the prefix and six letters or digits.
void removeLeftovers(const std::string& dir, const std::string& base) {
  const std::string prefix = tempPrefix(base);
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return;  // the save itself reports what is wrong with the directory
  std::vector<std::string> doomed;
  while (const dirent* e = readdir(d)) {
    std::string_view name(e->d_name);
    if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix) continue;
    bool pattern = true;
    for (char c : name.substr(prefix.size())) {
      pattern = pattern && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
    }
    if (pattern) doomed.emplace_back(name);
  }
  closedir(d);
  for (const std::string& name : doomed) {
    std::string full = (dir.empty() ? "" : (dir == "/" ? "/" : dir + "/")) + name;
    struct stat st {};
    if (lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(full.c_str());
  }
}

// replaceFile puts data at path through a temporary file in the same
// directory, so readers see either the old content or the new, never a part.
void replaceFile(const std::string& path, const std::string& data) {
  mode_t mode = 0600;
  struct stat st {};
  const bool exists = stat(path.c_str(), &st) == 0;
  if (exists) {
    if (S_ISDIR(st.st_mode)) throw SystemError("open", path, EISDIR);
    if (isNullDevice(st)) {
      // Never renamed over (that would replace the device node) and nothing
      // to write into it; opening it checks the right to.
      int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) throw SystemError("open", path, errno);
      close(fd);
      return;
    }
    if (!S_ISREG(st.st_mode)) throw tr::Error(path + ": not a regular file");
    // Whoever may not write the file may not replace it either, even where
    // the directory would let the rename through.
    int probe = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0) throw SystemError("open", path, errno);
    close(probe);
    mode = st.st_mode & 07777;
  }

  std::string dir = dirName(path);
  std::string base = dir.empty() ? path : path.substr(dir.size() + (dir == "/" ? 0 : 1));
  removeLeftovers(dir, base);
  std::string tmp = (dir.empty() ? "" : (dir == "/" ? "/" : dir + "/")) + tempPrefix(base) + "XXXXXX";
  int fd = mkstemp(tmp.data());  // mode 0600 whatever the umask
  if (fd < 0) throw SystemError("open", path, errno);
  try {
    if (exists) {
      // The new file keeps the owner and group of the one it replaces (root
      // editing a user's file must not take it from the user).
      struct stat mine {};
      if (fstat(fd, &mine) != 0) throw SystemError("stat", path, errno);
      if ((mine.st_uid != st.st_uid || mine.st_gid != st.st_gid) &&
          fchown(fd, st.st_uid, st.st_gid) != 0) {
        throw SystemError("chown", path, errno);
      }
    }
    WriteAll(fd, data, path);
    if (fsync(fd) != 0) throw SystemError("write", path, errno);
    // The final mode only once the content is complete: until then the copy
    // stays private to its owner.
    if (fchmod(fd, mode) != 0) throw SystemError("chmod", path, errno);
    int fdCopy = fd;
    fd = -1;
    if (close(fdCopy) != 0) throw SystemError("write", path, errno);
    if (rename(tmp.c_str(), path.c_str()) != 0) throw SystemError("write", path, errno);
  } catch (...) {
    if (fd >= 0) close(fd);
    unlink(tmp.c_str());
    throw;
  }
  // Make the rename itself durable; a failure here loses nothing already written.
  int dfd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
}

// FileLock holds the advisory lock of one context file for its lifetime: an
// exclusive flock on "<file>.lock", which is never removed (removing it would
// let two runs lock two different files). The lock file stays empty, so it is
// created readable by all and opened for reading only: a lock file that root
// created must not shut out the user whose context file it guards.
class FileLock {
 public:
  FileLock(const std::string& file, const Clock& clock) {
    const std::string lockPath = file + ".lock";
    fd_ = open(lockPath.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ >= 0) {
      fchmod(fd_, 0644);  // whatever the umask
    } else if (errno == EEXIST) {
      fd_ = open(lockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd_ < 0) throw SystemError("open", lockPath, errno);
    const auto deadline = clock.now() + kLockWait;
    for (;;) {
      if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
      int err = errno;
      if (err == EINTR) continue;
      if (err != EWOULDBLOCK) {
        close(fd_);
        throw SystemError("lock", lockPath, err);
      }
      if (clock.now() >= deadline) {
        close(fd_);
        throw tr::Error(file + " is being changed by another tessarune-cli command (waited " +
                        std::to_string(kLockWait.count()) + "s for " + lockPath + "); try again");
      }
      clock.sleep(kLockPoll);
    }
  }
  ~FileLock() { close(fd_); }  // closing releases the lock
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  static constexpr std::chrono::milliseconds kLockPoll{20};
  int fd_ = -1;
};

}  // namespace

// ---- contexts -----------------------------------------------------------------

Context Config::GetContext(std::string_view name) const {
  std::string want(name.empty() ? std::string_view(CurrentContext) : name);
  if (!want.empty()) {
    for (const Context& c : Contexts) {
      if (c.Name == want) return c;
    }
    throw tr::Error("context " + render::Quote(want) + " is not configured");
  }
  if (Contexts.size() == 1) return Contexts.front();
  throw tr::Error("no platform context configured");
}

void Config::SetContext(const Context& c) {
  for (Context& existing : Contexts) {
    if (existing.Name == c.Name) {
      existing = c;
      return;
    }
  }
  Contexts.push_back(c);
}

void Config::DeleteContext(std::string_view name) {
  for (auto it = Contexts.begin(); it != Contexts.end(); ++it) {
    if (it->Name != name) continue;
    Contexts.erase(it);
    if (CurrentContext == name) {
      CurrentContext = Contexts.empty() ? std::string() : Contexts.front().Name;
    }
    return;
  }
  throw tr::Error("context " + render::Quote(name) + " is not configured");
}

boost::json::object Config::ToJSON() const {
  boost::json::object out;
  out["apiVersion"] = APIVersion;
  out["kind"] = Kind;
  if (!CurrentContext.empty()) out["current-context"] = CurrentContext;
  boost::json::array list;
  for (const Context& c : Contexts) {
    boost::json::object o;
    o["name"] = c.Name;
    for (const Setting& s : kSettings) {
      if (s.text && (s.alwaysWritten || !(c.Settings.*s.text).empty())) {
        o[s.key] = c.Settings.*s.text;
      }
      if (s.on && c.Settings.*s.on) o[s.key] = true;
      // The command that prints the token stands where the token would.
      if (s.text == &Connection::token && !c.TokenCommand.empty()) {
        o["token-command"] = boost::json::array(c.TokenCommand.begin(), c.TokenCommand.end());
      }
    }
    list.push_back(std::move(o));
  }
  out["contexts"] = std::move(list);
  return out;
}

std::span<const Setting> Settings() { return kSettings; }

Connection Layered(const Connection& over, const Connection& under) {
  Connection c;
  for (const Setting& s : kSettings) {
    if (s.text) c.*s.text = first({over.*s.text, under.*s.text});
    if (s.on) c.*s.on = over.*s.on || under.*s.on;
  }
  return c;
}

// ---- the file -------------------------------------------------------------------

std::string Path(const Env& env) {
  std::string explicitPath(TrimSpace(Getenv(env, "TESSARUNE_CONFIG")));
  if (!explicitPath.empty()) return explicitPath;
  std::string home = Getenv(env, "HOME");
  if (home.empty()) {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) home = pw->pw_dir;
  }
  if (home.empty()) {
    throw tr::Error("cannot determine the home directory; set HOME or TESSARUNE_CONFIG");
  }
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  if (home == "/") home.clear();
  return home + "/.tessarune/config.yaml";
}

Config Load(const Env& env) {
  std::string path = Path(env);
  // Not blocking: a named pipe without a writer would hold the run forever.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Config();
    throw SystemError("open", path, errno);
  }
  std::string content;
  try {
    struct stat st {};
    if (fstat(fd, &st) != 0) throw SystemError("stat", path, errno);
    if (S_ISDIR(st.st_mode)) throw SystemError("read", path, EISDIR);
    if (isNullDevice(st)) {
      close(fd);
      return Config();
    }
    if (!S_ISREG(st.st_mode)) throw tr::Error(path + ": not a regular file");
    const std::string tooLarge = path + ": larger than the " +
                                 std::to_string(kMaxFileSize >> 20) + " MiB a context file may hold";
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxFileSize) throw tr::Error(tooLarge);
    content.reserve(static_cast<size_t>(st.st_size));
    char buf[8192];
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw SystemError("read", path, errno);
      }
      if (n == 0) break;
      content.append(buf, static_cast<size_t>(n));
      if (content.size() > kMaxFileSize) throw tr::Error(tooLarge);  // grew while read
    }
  } catch (...) {
    close(fd);
    throw;
  }
  close(fd);

  try {
    return Parse(content);
  } catch (const tr::Error& e) {
    throw tr::Wrap(path + ": ", e);
  }
}

Config Parse(std::string_view content) {
  Config cfg = decode(content);
  if (cfg.APIVersion.empty()) cfg.APIVersion = kDefaultAPIVersion;
  if (cfg.Kind.empty()) cfg.Kind = kDefaultKind;
  return cfg;
}

std::string Config::Text() const {
  // The file is UTF-8; the writer would put U+FFFD for any other byte, and a
  // token or name would come back changed.
  auto check = [](const std::string& what, const std::string& value) {
    if (!ValidUTF8(value)) throw tr::Error(what + " is not UTF-8 text");
  };
  check("apiVersion", APIVersion);
  check("kind", Kind);
  check("current-context", CurrentContext);
  for (const Context& c : Contexts) {
    const std::string where = "context " + render::Quote(c.Name) + ": ";
    check(where + "name", c.Name);
    for (const Setting& s : kSettings) {
      if (s.text) check(where + std::string(s.key), c.Settings.*s.text);
    }
    for (const std::string& word : c.TokenCommand) check(where + "token-command", word);
  }
  return render::WriteYAML(ToJSON(), render::KeyOrder::Declared, render::URLs::Exact);
}

void Config::Save(const Env& env) const {
  std::string path = Path(env);
  std::string dir = dirName(path);
  makeDirs(dir);
  replaceFile(resolveLinks(path), Text());
}

Config Update(const Env& env, const Clock& clock, const std::function<void(Config&)>& change) {
  std::string path = Path(env);
  makeDirs(dirName(path));
  std::string file = resolveLinks(path);
  std::optional<FileLock> lock;
  struct stat st {};
  // /dev/null stores nothing, so there is nothing to guard (and no lock file
  // belongs next to it).
  if (stat(file.c_str(), &st) != 0 || !isNullDevice(st)) lock.emplace(file, clock);
  Config cfg = Load(env);
  change(cfg);
  cfg.Save(env);
  return cfg;
}

}  // namespace tr::config
