#include "base/pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace tr {

namespace {

constexpr std::size_t kHuge = kHugePage;

std::size_t rounded(std::size_t n) { return (n + kHuge - 1) & ~(kHuge - 1); }

}  // namespace

void* MapLarge(std::size_t n) {
  const std::size_t size = rounded(n);
  // Mapped with room to spare, then trimmed to an aligned block.
  const std::size_t span = size + kHuge;
  void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto base = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t start = (base + kHuge - 1) & ~std::uintptr_t{kHuge - 1};
  const std::uintptr_t end = start + size;
  if (start > base) ::munmap(raw, start - base);
  if (base + span > end) ::munmap(reinterpret_cast<void*>(end), base + span - end);
  // Only a hint: without huge pages the block works as any other. The huge
  // pages hold the whole 2 MiB of n; the rest of it stays in small pages, so
  // the block takes no more memory than it holds.
  const std::size_t whole = n & ~(kHuge - 1);
  if (whole > 0) ::madvise(reinterpret_cast<void*>(start), whole, MADV_HUGEPAGE);
  if (whole < size) ::madvise(reinterpret_cast<void*>(start + whole), size - whole, MADV_NOHUGEPAGE);
  return reinterpret_cast<void*>(start);
}

void UnmapLarge(void* p, std::size_t n) noexcept { ::munmap(p, rounded(n)); }

}  // namespace tr
