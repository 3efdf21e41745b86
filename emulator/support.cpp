#include "support.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "base/error.h"

namespace tr::emulator {

namespace json = boost::json;

void Fail(int status, std::string message) { throw HttpError{status, std::move(message)}; }

namespace {

std::string Hex(const unsigned char* data, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 0xf]);
  }
  return out;
}

}  // namespace

std::string RandomHex(size_t bytes) {
  std::string buf(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(buf.data()), static_cast<int>(bytes)) != 1) {
    throw std::runtime_error("the random number generator failed");
  }
  return Hex(reinterpret_cast<const unsigned char*>(buf.data()), bytes);
}

std::string SHA256Hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  return Hex(digest, len);
}

std::string RFC3339(TimePoint t) {
  using namespace std::chrono;
  auto micros = duration_cast<microseconds>(t.time_since_epoch()).count();
  long long secs = micros / 1000000;
  long long frac = micros % 1000000;
  if (frac < 0) {
    frac += 1000000;
    --secs;
  }
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
  return buf;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && Lower(a) == Lower(b);
}

std::string Trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

std::string Quote(std::string_view s) { return json::serialize(json::string(s)); }

json::object ParseBody(const std::string& body, bool required) {
  if (Trim(body).empty()) {
    if (required) Fail(400, "a JSON object is required as the request body");
    return {};
  }
  boost::system::error_code ec;
  json::value v = json::parse(body, ec);
  if (ec) Fail(400, "malformed JSON body: " + ec.message());
  if (!v.is_object()) Fail(400, "the request body must be a JSON object");
  return std::move(v.as_object());
}

std::string Text(const json::object& o, std::string_view key) {
  auto* v = o.if_contains(key);
  if (!v || v->is_null()) return {};
  if (!v->is_string()) Fail(400, std::string(key) + " must be a text");
  return std::string(v->as_string());
}

std::string RequiredText(const json::object& o, std::string_view key) {
  std::string s = Text(o, key);
  if (Trim(s).empty()) Fail(400, std::string(key) + " is required");
  return s;
}

bool Bool(const json::object& o, std::string_view key) {
  auto* v = o.if_contains(key);
  if (!v || v->is_null()) return false;
  if (!v->is_bool()) Fail(400, std::string(key) + " must be true or false");
  return v->as_bool();
}

bool Truthy(const json::value* v) {
  if (!v) return false;
  if (v->is_bool()) return v->as_bool();
  if (!v->is_string()) return false;
  std::string s = Lower(Trim(v->as_string()));
  return s == "1" || s == "y" || s == "on" || s == "yes" || s == "true";
}

json::object Object(const json::object& o, std::string_view key) {
  auto* v = o.if_contains(key);
  if (!v || v->is_null()) return {};
  if (!v->is_object()) Fail(400, std::string(key) + " must be an object");
  return v->as_object();
}

json::object TextMap(const json::object& o, std::string_view key) {
  json::object m = Object(o, key);
  for (const auto& kv : m) {
    if (!kv.value().is_string()) {
      Fail(400, std::string(key) + "." + std::string(kv.key()) + " must be a text");
    }
  }
  return m;
}

long long Integer(const json::object& o, std::string_view key, long long def) {
  auto* v = o.if_contains(key);
  if (!v || v->is_null()) return def;
  if (v->is_int64()) return v->as_int64();
  if (v->is_uint64() && v->as_uint64() <= static_cast<unsigned long long>(INT64_MAX)) {
    return static_cast<long long>(v->as_uint64());
  }
  if (v->is_double()) {
    double d = v->as_double();
    if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9e15) {
      return static_cast<long long>(d);
    }
  }
  Fail(400, std::string(key) + " must be a whole number");
}

std::string Reason(int err) {
  std::string s = std::strerror(err);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

std::optional<std::string> ReadRegularFile(const std::string& path, size_t cap) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw tr::Error(path + ": " + Reason(errno));
  }
  std::string text;
  std::string failure;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) failure = "not a regular file";
  char buf[1 << 16];
  while (failure.empty()) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failure = Reason(errno);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > cap) failure = "larger than " + std::to_string(cap) + " bytes";
  }
  ::close(fd);
  if (!failure.empty()) throw tr::Error(path + ": " + failure);
  return text;
}

std::string Field(const json::object& o, std::string_view key) {
  auto* v = o.if_contains(key);
  if (v && v->is_string()) return std::string(v->as_string());
  return {};
}

}  // namespace tr::emulator
