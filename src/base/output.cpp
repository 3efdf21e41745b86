/*
 * Buffers output for a descriptor, masks secrets on the way to another stream buffer, and turns a
 * failed stream into a WriteError. FdBuf gathers bytes until drain hands them to writeAll, where
 * the first errno sticks in failure_ and stops later writes. CheckOutput flushes before judging
 * the stream, so buffered bytes have reached the descriptor before it returns normally.
 */
#include "base/output.h"

#include <unistd.h>

#include <cstring>
#include <string_view>

#include "base/files.h"
#include "base/strings.h"

namespace tr {

FdBuf::FdBuf(int fd) : fd_(fd) { setp(buf_, buf_ + sizeof buf_); }

FdBuf::~FdBuf() { drain(); }

bool FdBuf::writeAll(const char* p, std::size_t n) {
  if (failure_ != 0) return false;
  while (n > 0) {
    ssize_t w = ::write(fd_, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      failure_ = errno != 0 ? errno : EIO;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool FdBuf::drain() {
  std::size_t n = static_cast<std::size_t>(pptr() - pbase());
  // Resetting the pointers first empties the buffer even when the write fails; the bytes
  // themselves stay in buf_ for writeAll.
  setp(buf_, buf_ + sizeof buf_);
  return writeAll(buf_, n);
}

FdBuf::int_type FdBuf::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

std::streamsize FdBuf::xsputn(const char* s, std::streamsize n) {
  auto room = epptr() - pptr();
  if (n <= room) {
    std::memcpy(pptr(), s, static_cast<std::size_t>(n));
    pbump(static_cast<int>(n));
    return n;
  }
  // Large pieces go straight out after what is buffered.
  if (!drain() || !writeAll(s, static_cast<std::size_t>(n))) return 0;
  return n;
}

int FdBuf::sync() { return drain() ? 0 : -1; }

void MaskBuf::Hide(std::string secret, std::string mask) {
  // An empty secret would be found in every text.
  if (secret.empty()) return;
  for (const auto& [known, _] : hidden_) {
    if (known == secret) return;
  }
  hidden_.emplace_back(std::move(secret), std::move(mask));
}

MaskBuf::int_type MaskBuf::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  return to_->sputc(traits_type::to_char_type(c));
}

std::streamsize MaskBuf::xsputn(const char* s, std::streamsize n) {
  std::string_view text(s, static_cast<std::size_t>(n));
  bool holds = false;
  for (const auto& [secret, _] : hidden_) holds = holds || text.find(secret) != text.npos;
  if (!holds) return to_->sputn(s, n) == n ? n : 0;
  std::string shown(text);
  for (const auto& [secret, mask] : hidden_) shown = ReplaceAll(std::move(shown), secret, mask);
  const auto size = static_cast<std::streamsize>(shown.size());
  // Reports the caller's n, not the masked length: if 20 bytes shrink to 8, returning 8 would look
  // like a short write and set badbit.
  return to_->sputn(shown.data(), size) == size ? n : 0;
}

void CheckOutput(std::ostream& out) {
  if (out.good()) out.flush();
  if (out.good()) return;
  int code = 0;
  // Any other buffer type leaves code at 0 and keeps the general reason.
  if (auto* fd = dynamic_cast<FdBuf*>(out.rdbuf())) code = fd->failure();
  std::string reason = "write failed";
  if (code != 0) {
    reason = SystemReason(code);
  }
  throw WriteError("writing standard output: " + reason, code);
}

}  // namespace tr
