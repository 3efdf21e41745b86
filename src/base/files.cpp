#include "base/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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

std::string ReadWholeFile(const std::string& path, std::size_t cap) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw SystemError("open", path, errno);
  std::string content;
  char buf[64 * 1024];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      throw SystemError("read", path, err);
    }
    if (n == 0) break;
    if (static_cast<std::size_t>(n) > cap - content.size()) {
      ::close(fd);
      throw Error(path + ": larger than " + std::to_string(cap) + " bytes");
    }
    content.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

}  // namespace tr
