// The state file (--state): the platform's records kept on disk between runs.
//
// The file is JSON, {"format": kStateFormat, "version": kStateVersion, ...}.
// It is only ever replaced whole: the new content goes to a temporary file
// beside it (mode 0600), is flushed to the disk (fsync), and is renamed over
// the old one, so a crash at any moment leaves either the old file or the new
// one, never a torn one. While an emulator uses the file it holds an advisory
// lock on the sibling "<file>.lock", so a second emulator is refused rather
// than let two of them overwrite each other's records.
//
// Secret values, repository credentials and private keys are never written:
// the file keeps which keys a secret holds and whether a record holds
// credentials, which is all the platform ever shows of them. Token secrets
// and passwords are kept as the hashes the platform keeps.
#pragma once

#include <boost/json.hpp>
#include <optional>
#include <string>

#include "base/error.h"

namespace tr::emulator {

inline constexpr const char* kStateFormat = "tessarune-emulator-state";
inline constexpr int kStateVersion = 1;

class StateFile {
 public:
  // Takes the lock of path (a link is followed to the file it points to;
  // a missing directory is made, mode 0700) and removes temporary files that
  // a save killed half-way left behind. Throws
  // tr::Error when another emulator holds the lock or the lock file cannot
  // be made.
  explicit StateFile(std::string path);
  ~StateFile();
  StateFile(const StateFile&) = delete;
  StateFile& operator=(const StateFile&) = delete;

  const std::string& Path() const { return path_; }

  // Read: the content of the file, or nothing when there is no file yet.
  // Throws tr::Error, one line naming the file, for a file it cannot read:
  // not a regular file, unreadable, not JSON, another program's or another
  // version's (Platform::Restore checks the rest). The file is left as it
  // is.
  std::optional<boost::json::object> Read() const;

  // Refused: the error of a file that start-up cannot use, for why.
  tr::Error Refused(const std::string& why) const;

  // Write replaces the file's content with state, atomically (see above).
  // Throws tr::Error naming the file; the old content is then still there.
  void Write(const boost::json::object& state) const;

 private:
  std::string path_;
  int lock_ = -1;
};

}  // namespace tr::emulator
