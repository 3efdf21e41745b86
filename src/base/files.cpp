/*
 * Reads whole regular files and writes whole buffers through raw descriptors, turning failed
 * system calls into Errors that name operation, path and reason. ReadWholeFile opens first and
 * then judges the open descriptor with fstat, so the type and size it checks belong to the file it
 * reads. WriteAll leaves its descriptor open for the caller.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace tr {

std::string SystemReason(int err) {
  std::string s = std::strerror(err);
  // "No such file" reads "no such file"; an acronym such as "EOF" stays.
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && (s.size() < 2 || !(s[1] >= 'A' && s[1] <= 'Z'))) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

Error SystemError(std::string_view op, const std::string& path, int err) {
  return Error(std::string(op) + " " + path + ": " + SystemReason(err));
}

namespace {

// isNullDevice: st is /dev/null, whose reads end at once.
bool isNullDevice(const struct stat& st) {
  if (!S_ISCHR(st.st_mode)) return false;
  struct stat null {};
  // Comparing st_rdev matches the device itself, so another path to the same device counts too.
  return ::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) && null.st_rdev == st.st_rdev;
}

// Fd closes its descriptor on every way out.
struct Fd {
  int fd;
  ~Fd() { ::close(fd); }
};

}  // namespace

void WriteAll(int fd, std::string_view data, const std::string& path) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns zero sets no errno; it is reported as EIO rather than retried forever.
    if (n <= 0) throw SystemError("write", path, n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
}

std::string ReadWholeFile(const std::string& path, std::size_t cap) {
  const Fd file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (file.fd < 0) throw SystemError("open", path, errno);
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) throw SystemError("stat", path, errno);
  if (S_ISDIR(st.st_mode)) throw SystemError("read", path, EISDIR);
  if (isNullDevice(st)) return "";
  if (!S_ISREG(st.st_mode)) throw Error(path + ": not a regular file");
  const std::string tooLarge = path + ": larger than " + std::to_string(cap) + " bytes";
  if (static_cast<std::uintmax_t>(st.st_size) > cap) throw Error(tooLarge);

  std::string content;
  content.reserve(static_cast<std::size_t>(st.st_size));
  char buf[64 * 1024];
  while (true) {
    const ssize_t n = ::read(file.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw SystemError("read", path, errno);
    }
    if (n == 0) break;
    // content never exceeds cap, so the subtraction cannot wrap: with cap 10 and 8 bytes held, a
    // read of 3 exceeds the 2 left and is refused.
    if (static_cast<std::size_t>(n) > cap - content.size()) throw Error(tooLarge);  // grew while read
    content.append(buf, static_cast<std::size_t>(n));
  }
  return content;
}

}  // namespace tr
