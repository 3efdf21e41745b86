// Standard descriptors closed at start-up: held on /dev/null so nothing
// opened later takes their number, and still failing as closed ones do.
#include "base/descriptors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace tr {
namespace {

// inChild runs body in a child process (so the test's own descriptors stay
// as they are) and returns its exit status, or -1 when it did not exit.
template <typename Body>
int inChild(Body body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(HoldStandardDescriptors, AClosedOneKeepsItsNumberAndFailsAsClosed) {
  for (int fd = 0; fd <= 2; ++fd) {
    const int status = inChild([fd] {
      close(fd);
      HoldStandardDescriptors();
      // A file (or socket) opened afterwards gets a number of its own.
      const int later = open("/dev/null", O_RDWR);
      if (later <= 2) return 1;
      char c = 'x';
      errno = 0;
      const ssize_t n = fd == 0 ? read(fd, &c, 1) : write(fd, &c, 1);
      return n == -1 && errno == EBADF ? 0 : 2;
    });
    EXPECT_EQ(status, 0) << "descriptor " << fd;
  }
}

TEST(HoldStandardDescriptors, OpenOnesAreLeftAlone) {
  const int status = inChild([] {
    int p[2];
    if (pipe(p) != 0 || dup2(p[1], 1) != 1) return 3;
    struct stat before {}, after {};
    fstat(1, &before);
    HoldStandardDescriptors();
    fstat(1, &after);
    if (before.st_ino != after.st_ino) return 1;
    return write(1, "x", 1) == 1 ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace tr
