/*
 * Checks how ReadWholeFile treats different kinds of path: a file comes back byte for byte while
 * its size is within the cap, and the paths in the table must end in an exact error message. Apart
 * from two system devices, the paths live in a TempDir and vanish with the test.
 */
#include "base/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "test_support.h"

namespace tr::testing {
namespace {

// The one reader of the files a user names: whole regular files up to the
// cap, and nothing that could block or never end.
TEST(ReadWholeFileTest, ReadsRegularFilesUpToTheCapAndRefusesTheRest) {
  TempDir dir;
  WriteFile(dir.file("exact"), std::string(10, 'x'));
  WriteFile(dir.file("over"), std::string(11, 'x'));
  // The length 4 is needed: without it the string would end at the zero byte after a.
  WriteFile(dir.file("binary"), std::string("a\0b\xff", 4));
  ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(dir.file("pipe").c_str(), dir.file("link").c_str()), 0);

  EXPECT_EQ(ReadWholeFile(dir.file("exact"), 10), std::string(10, 'x'));
  EXPECT_EQ(ReadWholeFile(dir.file("binary"), 10), std::string("a\0b\xff", 4));
  // A device, yet it reads as empty, while /dev/zero below is refused.
  EXPECT_EQ(ReadWholeFile("/dev/null", 10), "");
  struct Case {
    std::string path, error;
  };
  const Case cases[] = {
      {dir.file("over"), dir.file("over") + ": larger than 10 bytes"},
      {dir.file("pipe"), dir.file("pipe") + ": not a regular file"},
      {dir.file("link"), dir.file("link") + ": not a regular file"},
      {"/dev/zero", "/dev/zero: not a regular file"},
      {dir.path(), "read " + dir.path() + ": is a directory"},
      {dir.file("none"), "open " + dir.file("none") + ": no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ErrorOf([&] { ReadWholeFile(c.path, 10); }), c.error);
    // Opening a pipe that has no writer can wait, so the refusal must also be prompt.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
}

}  // namespace
}  // namespace tr::testing
