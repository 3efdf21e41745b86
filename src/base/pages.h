// Memory for large, short-lived buffers (answer bodies, the arenas their
// values are decoded into): each block is its own anonymous mapping, aligned
// to 2 MiB and marked for transparent huge pages, so filling it costs one page
// fault per 2 MiB instead of one per 4 KiB. On virtual machines those faults
// are most of the time a large listing takes. Small requests are not worth a
// mapping: LargeAllocator passes them to the ordinary heap.
#pragma once

#include <cstddef>
#include <new>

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

// kHugePage: the size of a huge page, filled with one fault.
inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace tr
