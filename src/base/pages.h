// Memory for large, short-lived buffers (answer bodies, the arenas their
// values are decoded into): each block is its own anonymous mapping, aligned
// to 2 MiB and marked for transparent huge pages, so filling it costs one page
// fault per 2 MiB instead of one per 4 KiB. On virtual machines those faults
// are most of the time a large listing takes. Small requests are not worth a
// mapping: LargeAllocator passes them to the ordinary heap.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace tr {

// Blocks of at least this size are mapped; smaller ones come from the heap.
inline constexpr std::size_t kLargeBlock = std::size_t{1} << 20;

// MapLarge returns a zeroed block of at least n bytes, aligned to 2 MiB;
// throws std::bad_alloc. UnmapLarge returns it (n as given to MapLarge).
void* MapLarge(std::size_t n);
void UnmapLarge(void* p, std::size_t n) noexcept;

// LargeAllocator: an allocator for containers that may grow large.
template <class T>
struct LargeAllocator {
  using value_type = T;
  LargeAllocator() = default;
  template <class U>
  LargeAllocator(const LargeAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    std::size_t bytes = n * sizeof(T);
    if (bytes >= kLargeBlock) return static_cast<T*>(MapLarge(bytes));
    return static_cast<T*>(::operator new(bytes));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    std::size_t bytes = n * sizeof(T);
    if (bytes >= kLargeBlock) {
      UnmapLarge(p, bytes);
    } else {
      ::operator delete(p);
    }
  }
  template <class U>
  bool operator==(const LargeAllocator<U>&) const noexcept {
    return true;
  }
};

// LargeText: text that may grow large.
using LargeText = std::basic_string<char, std::char_traits<char>, LargeAllocator<char>>;

// kHugePage: the size of a huge page, filled with one fault.
inline constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Up to this many bytes a container grows as it always does; past it,
// ReserveFor grows it by whole huge pages.
inline constexpr std::size_t kSmallContainer = std::size_t{64} << 10;

// HugeGrowth: the bytes a buffer of capacity bytes past kSmallContainer grows
// to when it needs need: at least twice what it had, in whole huge pages.
inline std::size_t HugeGrowth(std::size_t need, std::size_t capacity) {
  const std::size_t grown = std::max(need, 2 * capacity);
  return (grown + kHugePage - 1) / kHugePage * kHugePage;
}

// ReserveFor makes room for add more elements in c (a container of
// LargeAllocator storage with size, capacity and reserve). A small one is
// left to grow as it would; one that passes kSmallContainer bytes grows to at
// least twice its capacity, in whole huge pages. So a container that grows
// large fills huge pages from its first megabytes on, instead of fresh small
// pages at every doubling (a page fault each, which on virtual machines costs
// more than the copy).
template <class C>
void ReserveFor(C& c, std::size_t add) {
  const std::size_t need = c.size() + add;
  if (need <= c.capacity()) return;
  using T = typename C::value_type;
  const std::size_t bytes = need * sizeof(T);
  if (bytes < kSmallContainer) return;
  c.reserve(HugeGrowth(bytes, c.capacity() * sizeof(T)) / sizeof(T));
}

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
// text costs its bytes and four, not a string and a heap block of its own;
// a large buffer grows in huge pages. They hold at most kMaxBytes bytes in
// all: add tells when one more would not fit, and then adds nothing.
class Texts {
 public:
  static constexpr std::size_t kMaxBytes = UINT32_MAX;
  Texts() = default;
  Texts(const Texts&) = delete;
  Texts& operator=(const Texts&) = delete;
  ~Texts() {
    if (data_) LargeAllocator<char>().deallocate(data_, cap_);
  }
  void reserve(std::size_t n) { ends_.reserve(n); }
  [[nodiscard]] bool add(std::string_view text) {
    const std::size_t n = text.size();
    if (n > kMaxBytes - size_) return false;
    if (cap_ - size_ < n || ends_.size() == ends_.capacity()) grow(n);
    CopyBytes(data_ + size_, text.data(), n);
    size_ += n;
    ends_.push_back(static_cast<std::uint32_t>(size_));
    return true;
  }
  std::size_t size() const { return ends_.size(); }
  std::string_view operator[](std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(data_ + begin, ends_[i] - begin);
  }

 private:
  // grow: room for n more bytes and one more end, grown as ReserveFor grows
  // a container. Kept out of add, so that a text added takes no more than
  // its copy and its end.
  [[gnu::noinline]] void grow(std::size_t n) {
    ReserveFor(ends_, 1);
    if (cap_ - size_ >= n) return;
    std::size_t cap = std::max({size_ + n, 2 * cap_, std::size_t{4096}});
    if (cap >= kSmallContainer) cap = HugeGrowth(size_ + n, cap_);
    char* data = LargeAllocator<char>().allocate(cap);
    if (size_ > 0) std::memcpy(data, data_, size_);
    if (data_) LargeAllocator<char>().deallocate(data_, cap_);
    data_ = data;
    cap_ = cap;
  }

  char* data_ = nullptr;
  std::size_t size_ = 0, cap_ = 0;
  std::vector<std::uint32_t, LargeAllocator<std::uint32_t>> ends_;
};

}  // namespace tr
