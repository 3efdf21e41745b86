// Texts kept by the printers: many short texts end to end in one buffer, and
// the copy of a short text into a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace tr::render {

// CopyBytes copies n bytes from from to to, which do not overlap. Short
// texts (keys, cells, most values) take two copies of a fixed size that
// overlap, not a call.
[[gnu::always_inline]] inline void CopyBytes(char* to, const char* from, std::size_t n) {
  if (n >= 8 && n <= 16) {
    std::uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + n - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + n - 8, &tail, 8);
  } else if (n >= 4 && n < 8) {
    std::uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + n - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + n - 4, &tail, 4);
  } else if (n > 0 && n < 4) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  } else if (n > 16) {
    std::memcpy(to, from, n);
  }
}

// Texts: many texts kept end to end in one buffer with the end of each, so a
// text costs its bytes and four, not a string and a heap block of its own.
// They hold at most kMaxBytes bytes in all: add tells when one more would not
// fit, and then adds nothing.
class Texts {
 public:
  static constexpr std::size_t kMaxBytes = UINT32_MAX;
  void reserve(std::size_t n) { ends_.reserve(n); }
  [[nodiscard]] bool add(std::string_view text) {
    if (text.size() > kMaxBytes - data_.size()) return false;
    data_.append(text);
    ends_.push_back(static_cast<std::uint32_t>(data_.size()));
    return true;
  }
  std::size_t size() const { return ends_.size(); }
  std::string_view operator[](std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(data_).substr(begin, ends_[i] - begin);
  }

 private:
  std::string data_;
  std::vector<std::uint32_t> ends_;
};

}  // namespace tr::render
