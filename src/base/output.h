// Writing standard output so that a failed write is noticed and explained:
// FdBuf writes to a file descriptor and remembers why its first failed write
// failed; CheckOutput flushes a stream and turns a stream in error into
// "writing standard output: <reason>".
#pragma once

#include <cerrno>
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tr {

// FdBuf: a buffered output buffer over a file descriptor it does not own.
// After a failed write every later write fails too, and failure() holds the
// errno of the first one.
class FdBuf : public std::streambuf {
 public:
  explicit FdBuf(int fd);
  ~FdBuf() override;
  FdBuf(const FdBuf&) = delete;
  FdBuf& operator=(const FdBuf&) = delete;
  int failure() const { return failure_; }
  int fd() const { return fd_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  bool drain();
  bool writeAll(const char* p, std::size_t n);
  int fd_;
  int failure_ = 0;
  char buf_[64 * 1024];
};

// MaskBuf: an unbuffered output buffer that hands everything written to it
// on to another, every secret it was told of (Hide) replaced by a mask on
// the way. A secret is found within one write, as a message inserts it
// whole; a write of one character holds none.
class MaskBuf : public std::streambuf {
 public:
  explicit MaskBuf(std::streambuf* to) : to_(to) {}
  // Hide: from now on secret (when not empty) shows as mask.
  void Hide(std::string secret, std::string mask);

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override { return to_->pubsync(); }

 private:
  std::streambuf* to_;
  std::vector<std::pair<std::string, std::string>> hidden_;  // secret, mask
};

// WriteError: standard output could not be written. code is the errno when
// known, else 0. A closed pipe (EPIPE) ends the program quietly.
class WriteError : public Error {
 public:
  WriteError(std::string message, int errorCode) : Error(std::move(message)), code(errorCode) {}
  std::shared_ptr<const Error> clone() const override {
    return std::make_shared<WriteError>(*this);
  }
  int code;
};

// CheckOutput flushes out and throws WriteError "writing standard output:
// <reason>" when the stream is in error: the reason is the system's text for
// the error an FdBuf saw (in lower case), else "write failed".
void CheckOutput(std::ostream& out);

}  // namespace tr
