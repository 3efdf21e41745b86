// The state file, and the platform's records as its content.
#include "state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/error.h"
#include "emulator.h"
#include "platform.h"

namespace tr::emulator {

namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

tr::Error SystemError(const std::string& op, const std::string& path, int err) {
  return tr::Error(op + " " + path + ": " + Reason(err));
}

// The largest state file read: far beyond what a local platform holds.
constexpr size_t kMaxStateFile = size_t(1) << 32;

// The prefix of the temporary files a save writes beside the file.
std::string TempPrefix(const fs::path& file) { return "." + file.filename().string() + ".tmp-"; }

void WriteAll(int fd, const std::string& text, const std::string& path) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw SystemError("write", path, n < 0 ? errno : EIO);
    done += static_cast<size_t>(n);
  }
}

}  // namespace

StateFile::StateFile(std::string path) {
  std::error_code ec;
  fs::path p(path);
  if (fs::is_symlink(fs::symlink_status(p, ec))) {
    fs::path target = fs::read_symlink(p, ec);
    if (!ec) p = target.is_absolute() ? target : p.parent_path() / target;
  }
  path_ = p.string();
  // A new file's directory is made as the context file's is: owner only.
  if (!p.parent_path().empty() && !fs::exists(p.parent_path(), ec)) {
    fs::create_directories(p.parent_path(), ec);
    if (ec) throw tr::Error("create " + p.parent_path().string() + ": " + Reason(ec.value()));
    fs::permissions(p.parent_path(), fs::perms::owner_all, ec);
  }
  const std::string lockPath = path_ + ".lock";
  lock_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_ < 0) throw SystemError("open", lockPath, errno);
  if (::flock(lock_, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(lock_);
    lock_ = -1;
    if (err == EWOULDBLOCK) {
      throw tr::Error(path_ + " is in use by another tessarune-emulator (it holds " + lockPath + ")");
    }
    throw SystemError("lock", lockPath, err);
  }
  // Under the lock no save is under way: what the temporary name pattern
  // matches is a leftover of one that was killed.
  const fs::path dir = p.parent_path().empty() ? fs::path(".") : p.parent_path();
  const std::string prefix = TempPrefix(p);
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.path().filename().string().rfind(prefix, 0) == 0) fs::remove(e.path(), ec);
  }
}

StateFile::~StateFile() {
  if (lock_ >= 0) ::close(lock_);
}

std::optional<json::object> StateFile::Read() const {
  const std::optional<std::string> text = ReadRegularFile(path_, kMaxStateFile);
  if (!text) return std::nullopt;
  boost::system::error_code ec;
  json::value v = json::parse(*text, ec);
  if (ec || !v.is_object()) throw Refused("not a tessarune-emulator state file (not a JSON object)");
  json::object& o = v.as_object();
  const json::value* format = o.if_contains("format");
  if (!format || !format->is_string() || format->as_string() != kStateFormat) {
    throw Refused(std::string("not a tessarune-emulator state file (no \"format\": \"") + kStateFormat + "\")");
  }
  const json::value* version = o.if_contains("version");
  if (!version || !version->is_int64() || version->as_int64() != kStateVersion) {
    throw Refused("state version " + (version ? json::serialize(*version) : std::string("none")) +
                  " is not the one this emulator reads (" + std::to_string(kStateVersion) + ")");
  }
  return std::move(o);
}

tr::Error StateFile::Refused(const std::string& why) const {
  return tr::Error(path_ + ": " + why + "; it is left as it is (move it away to start afresh)");
}

void StateFile::Write(const json::object& state) const {
  const fs::path p(path_);
  const fs::path dir = p.parent_path().empty() ? fs::path(".") : p.parent_path();
  std::string temp = (dir / (TempPrefix(p) + "XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) throw SystemError("create a temporary file in", dir.string(), errno);
  bool closed = false;
  try {
    if (::fchmod(fd, 0600) != 0) throw SystemError("chmod", temp, errno);
    WriteAll(fd, json::serialize(state) + "\n", temp);
    if (::fsync(fd) != 0) throw SystemError("sync", temp, errno);
    closed = true;
    if (::close(fd) != 0) throw SystemError("write", temp, errno);
  } catch (...) {
    if (!closed) ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  if (::rename(temp.c_str(), path_.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    throw SystemError("rename " + temp + " to", path_, err);
  }
  // The rename itself reaches the disk with the directory.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

// ---- the platform's records as the file's content -------------------------------

namespace {

long long Micros(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}
TimePoint FromMicros(long long us) { return TimePoint(std::chrono::microseconds(us)); }

// Checked reading of the file's content: what is missing or of the wrong
// type is named by its key path.
[[noreturn]] void Damaged(const std::string& where, const char* expected) {
  throw tr::Error(where + " is not " + expected);
}
const json::value& At(const json::object& o, const std::string& key, const std::string& where) {
  const json::value* v = o.if_contains(key);
  if (!v) throw tr::Error(where + key + " is missing");
  return *v;
}
const json::object& ObjectAt(const json::object& o, const std::string& key, const std::string& where) {
  const json::value& v = At(o, key, where);
  if (!v.is_object()) Damaged(where + key, "an object");
  return v.as_object();
}
std::string TextAt(const json::object& o, const std::string& key, const std::string& where) {
  const json::value& v = At(o, key, where);
  if (!v.is_string()) Damaged(where + key, "a text");
  return std::string(v.as_string());
}
long long NumberAt(const json::object& o, const std::string& key, const std::string& where) {
  const json::value& v = At(o, key, where);
  if (!v.is_int64()) Damaged(where + key, "a whole number");
  return v.as_int64();
}
bool BoolAt(const json::object& o, const std::string& key, const std::string& where) {
  const json::value& v = At(o, key, where);
  if (!v.is_bool()) Damaged(where + key, "true or false");
  return v.as_bool();
}

}  // namespace

json::object Platform::Save() const {
  json::object cols;
  for (const auto& [key, records] : cols_) cols[key] = json::array(records.begin(), records.end());
  json::object tokens;
  for (const auto& [id, t] : tokens_) {
    json::object o{{"hash", t.hash}, {"userID", t.userID}};
    if (t.expires) o["expires"] = Micros(*t.expires);
    tokens[id] = std::move(o);
  }
  json::object passwords;
  for (const auto& [id, hash] : passwords_) passwords[id] = hash;
  // Which keys are held, never what they hold.
  json::object hidden;
  for (const auto& [id, values] : hidden_) {
    json::array keys;
    for (const auto& kv : values) keys.emplace_back(kv.key());
    hidden[id] = std::move(keys);
  }
  json::object builds;
  for (const auto& [id, b] : builds_) {
    builds[id] = json::object{{"projectID", b.projectID}, {"applicationID", b.applicationID},
                              {"started", Micros(b.started)}, {"polls", b.polls},
                              {"fails", b.fails}, {"done", b.done},
                              {"stages", b.stages}, {"log", b.log}};
  }
  json::object counters;
  for (const auto& [key, n] : counters_) counters[key] = n;
  return json::object{{"format", kStateFormat},
                      {"version", kStateVersion},
                      {"adminID", adminID_},
                      {"lastStamp", Micros(lastStamp_)},
                      {"requests", static_cast<long long>(requests_)},
                      {"settings", settings_},
                      {"collections", std::move(cols)},
                      {"tokens", std::move(tokens)},
                      {"passwords", std::move(passwords)},
                      {"hidden", std::move(hidden)},
                      {"builds", std::move(builds)},
                      {"counters", std::move(counters)}};
}

void Platform::Restore(const json::object& state) {
  // Read into a fresh platform first: a file that is damaged anywhere
  // changes nothing.
  Platform p(pace_);
  p.cols_.clear();
  p.passwords_.clear();
  p.adminID_ = TextAt(state, "adminID", "");
  p.lastStamp_ = FromMicros(NumberAt(state, "lastStamp", ""));
  const long long requests = NumberAt(state, "requests", "");
  p.requests_ = requests < 0 ? 0 : static_cast<size_t>(requests);
  p.settings_ = ObjectAt(state, "settings", "");
  for (const char* key : {"intervalSeconds", "retentionSeconds", "logRetentionSeconds",
                          "requestRetentionSeconds", "maxRetentionSeconds"}) {
    const json::value& v = At(p.settings_, key, "settings.");
    if (!v.is_number()) Damaged(std::string("settings.") + key, "a number");
    const double seconds = v.to_number<double>();
    p.settings_[key] = seconds;
  }
  for (const auto& kv : ObjectAt(state, "collections", "")) {
    const std::string where = "collections." + std::string(kv.key());
    if (!kv.value().is_array()) Damaged(where, "a list");
    Records& records = p.cols_[std::string(kv.key())];
    for (const auto& r : kv.value().as_array()) {
      if (!r.is_object() || !r.as_object().if_contains("id") || !r.as_object().at("id").is_string()) {
        Damaged(where + "[]", "a record with an id");
      }
      records.push_back(r.as_object());
    }
  }
  for (const auto& kv : ObjectAt(state, "tokens", "")) {
    const std::string where = "tokens." + std::string(kv.key()) + ".";
    if (!kv.value().is_object()) Damaged("tokens." + std::string(kv.key()), "an object");
    const json::object& t = kv.value().as_object();
    TokenSecret ts{TextAt(t, "hash", where), TextAt(t, "userID", where), std::nullopt};
    if (t.contains("expires")) ts.expires = FromMicros(NumberAt(t, "expires", where));
    p.tokenByHash_[ts.hash] = std::string(kv.key());
    p.tokens_[std::string(kv.key())] = std::move(ts);
  }
  for (const auto& kv : ObjectAt(state, "passwords", "")) {
    if (!kv.value().is_string()) Damaged("passwords." + std::string(kv.key()), "a text");
    p.passwords_[std::string(kv.key())] = std::string(kv.value().as_string());
  }
  for (const auto& kv : ObjectAt(state, "hidden", "")) {
    const std::string where = "hidden." + std::string(kv.key());
    if (!kv.value().is_array()) Damaged(where, "a list");
    json::object values;
    for (const auto& k : kv.value().as_array()) {
      if (!k.is_string()) Damaged(where + "[]", "a text");
      values[k.as_string()] = "";
    }
    p.hidden_[std::string(kv.key())] = std::move(values);
  }
  for (const auto& kv : ObjectAt(state, "builds", "")) {
    const std::string where = "builds." + std::string(kv.key()) + ".";
    if (!kv.value().is_object()) Damaged("builds." + std::string(kv.key()), "an object");
    const json::object& b = kv.value().as_object();
    BuildState st;
    st.projectID = TextAt(b, "projectID", where);
    st.applicationID = TextAt(b, "applicationID", where);
    st.started = FromMicros(NumberAt(b, "started", where));
    st.polls = static_cast<int>(NumberAt(b, "polls", where));
    st.fails = BoolAt(b, "fails", where);
    st.done = BoolAt(b, "done", where);
    st.stages = static_cast<int>(NumberAt(b, "stages", where));
    st.log = TextAt(b, "log", where);
    p.builds_[std::string(kv.key())] = std::move(st);
  }
  for (const auto& kv : ObjectAt(state, "counters", "")) {
    if (!kv.value().is_int64()) Damaged("counters." + std::string(kv.key()), "a whole number");
    p.counters_[std::string(kv.key())] = static_cast<int>(kv.value().as_int64());
  }
  // The bootstrap administrator is there whatever was done to it: the
  // account of that e-mail, made anew when it was deleted, and an
  // administrator still.
  if (!p.FindUser(p.adminID_)) {
    p.adminID_ = p.UserID(kAdminEmail);
    if (p.adminID_.empty()) p.adminID_ = p.AddUser(kAdminEmail, RandomHex(16), true);
  }
  p.FindUser(p.adminID_)->insert_or_assign("platformAdmin", true);
  *this = std::move(p);
}

}  // namespace tr::emulator
