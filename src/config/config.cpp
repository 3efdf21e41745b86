// The context file: read with yaml-cpp, written by the shared YAML writer, and
// replaced atomically so a failed save never leaves half a file behind.
#include "config/config.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/error.h"
#include "base/strings.h"
#include "render/render.h"

namespace tr::config {

namespace {

constexpr std::string_view kDefaultAPIVersion = "tessarune/v1";
constexpr std::string_view kDefaultKind = "Config";

// The platform's text for an error number, as a lower-case phrase.
std::string reason(int err) {
  std::string s = std::strerror(err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && (s.size() < 2 || !(s[1] >= 'A' && s[1] <= 'Z'))) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

tr::Error sysError(std::string_view op, const std::string& path, int err) {
  return tr::Error(std::string(op) + " " + path + ": " + reason(err));
}

// ---- reading ----------------------------------------------------------------

// Where a node sits in the file, as "line L, column C: ".
std::string at(const YAML::Node& n) {
  YAML::Mark m = n.Mark();
  if (m.is_null()) return "";
  return "line " + std::to_string(m.line + 1) + ", column " + std::to_string(m.column + 1) + ": ";
}

std::string describe(const YAML::Node& n) {
  switch (n.Type()) {
    case YAML::NodeType::Sequence: return "a list";
    case YAML::NodeType::Map: return "a mapping";
    default: return render::Quote(n.Scalar());
  }
}

// A key's value as text. A missing or null value is the empty text; any
// scalar is taken as written.
std::string text(const YAML::Node& parent, const char* key) {
  YAML::Node n = parent[key];
  if (!n || n.IsNull()) return "";
  if (!n.IsScalar()) {
    throw tr::Error(at(n) + key + ": cannot read " + describe(n) + " as a text");
  }
  return n.Scalar();
}

bool boolean(const YAML::Node& parent, const char* key) {
  YAML::Node n = parent[key];
  if (!n || n.IsNull()) return false;
  bool b = false;
  if (!n.IsScalar() || !YAML::convert<bool>::decode(n, b)) {
    throw tr::Error(at(n) + key + ": cannot read " + describe(n) + " as a boolean");
  }
  return b;
}

Context decodeContext(const YAML::Node& n) {
  Context c;
  if (!n || n.IsNull()) return c;
  if (!n.IsMap()) throw tr::Error(at(n) + "contexts: cannot read " + describe(n) + " as a context");
  c.Name = text(n, "name");
  c.Server = text(n, "server");
  c.Token = text(n, "token");
  c.Project = text(n, "project");
  c.Tenant = text(n, "tenant");
  c.Insecure = boolean(n, "insecure");
  return c;
}

Config decodeNode(const YAML::Node& root) {
  Config cfg;
  if (!root || root.IsNull()) return cfg;
  if (!root.IsMap()) throw tr::Error(at(root) + "cannot read " + describe(root) + " as a mapping");
  cfg.APIVersion = text(root, "apiVersion");
  cfg.Kind = text(root, "kind");
  cfg.CurrentContext = text(root, "current-context");
  YAML::Node list = root["contexts"];
  if (list && !list.IsNull()) {
    if (!list.IsSequence()) {
      throw tr::Error(at(list) + "contexts: cannot read " + describe(list) + " as a list");
    }
    for (const YAML::Node& item : list) cfg.Contexts.push_back(decodeContext(item));
  }
  return cfg;
}

Config decode(const std::string& content) {
  try {
    return decodeNode(YAML::Load(content));
  } catch (const YAML::Exception& e) {
    std::string where = e.mark.is_null() ? ""
                                         : "line " + std::to_string(e.mark.line + 1) + ", column " +
                                               std::to_string(e.mark.column + 1) + ": ";
    throw tr::Error(where + e.msg);
  }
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
    if (!S_ISDIR(st.st_mode)) throw sysError("mkdir", dir, ENOTDIR);
    return;
  }
  makeDirs(dirName(dir));
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw sysError("mkdir", dir, errno);
}

// resolveLinks follows symbolic links from path to the file they finally name,
// which need not exist yet.
std::string resolveLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) throw sysError("readlink", path, errno);
    std::string target(buf.data(), static_cast<size_t>(n));
    if (target.empty() || target.front() != '/') {
      std::string dir = dirName(path);
      if (!dir.empty()) target = (dir == "/" ? "/" : dir + "/") + target;
    }
    path = target;
  }
  throw sysError("open", path, ELOOP);
}

void writeAll(int fd, const std::string& data, const std::string& path) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw sysError("write", path, errno);
    }
    done += static_cast<size_t>(n);
  }
}

// replaceFile puts data at path through a temporary file in the same
// directory, so readers see either the old content or the new, never a part.
void replaceFile(const std::string& path, const std::string& data) {
  mode_t mode = 0600;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw sysError("open", path, EISDIR);
    if (!S_ISREG(st.st_mode)) {
      // A device or a pipe (say /dev/null) is written in place: renaming over
      // it would replace the device node itself.
      int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      if (fd < 0) throw sysError("open", path, errno);
      try {
        writeAll(fd, data, path);
      } catch (...) {
        close(fd);
        throw;
      }
      close(fd);
      return;
    }
    mode = st.st_mode & 07777;
  }

  std::string dir = dirName(path);
  std::string base = dir.empty() ? path : path.substr(dir.size() + (dir == "/" ? 0 : 1));
  std::string tmp = (dir.empty() ? "" : (dir == "/" ? "/" : dir + "/")) + "." + base + ".tmp-XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) throw sysError("open", path, errno);
  try {
    if (fchmod(fd, mode) != 0) throw sysError("chmod", path, errno);
    writeAll(fd, data, path);
    if (fsync(fd) != 0) throw sysError("write", path, errno);
    int fdCopy = fd;
    fd = -1;
    if (close(fdCopy) != 0) throw sysError("write", path, errno);
    if (rename(tmp.c_str(), path.c_str()) != 0) throw sysError("write", path, errno);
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
    o["server"] = c.Server;
    if (!c.Token.empty()) o["token"] = c.Token;
    if (!c.Project.empty()) o["project"] = c.Project;
    if (!c.Tenant.empty()) o["tenant"] = c.Tenant;
    if (c.Insecure) o["insecure"] = true;
    list.push_back(std::move(o));
  }
  out["contexts"] = std::move(list);
  return out;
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
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Config();
    throw sysError("open", path, errno);
  }
  std::string content;
  char buf[8192];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      close(fd);
      throw sysError("read", path, err);
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  close(fd);

  Config cfg;
  try {
    cfg = decode(content);
  } catch (const tr::Error& e) {
    throw tr::Wrap(path + ": ", e);
  }
  if (cfg.APIVersion.empty()) cfg.APIVersion = kDefaultAPIVersion;
  if (cfg.Kind.empty()) cfg.Kind = kDefaultKind;
  return cfg;
}

void Config::Save(const Env& env) const {
  std::string path = Path(env);
  std::string dir = dirName(path);
  makeDirs(dir);
  std::string content = render::WriteYAML(ToJSON(), render::KeyOrder::Declared);
  replaceFile(resolveLinks(path), content);
}

}  // namespace tr::config
