// An allocator for large arrays touched in random order (hash tables, big
// arenas): blocks of 2 MiB and more are aligned to 2 MiB and advised to be
// backed by large pages before their first use, which saves the TLB misses
// and most of the page faults of 4 KiB pages.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

#include "platform/platform.h"

namespace ipconv {

inline constexpr std::size_t kLargePageSize = std::size_t{1} << 21;

template <typename T>
struct LargePageAllocator {
  using value_type = T;
  LargePageAllocator() = default;
  template <typename U>
  LargePageAllocator(const LargePageAllocator<U>&) {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kLargePageSize) return static_cast<T*>(::operator new(bytes));
    void* block = ::operator new (bytes, std::align_val_t{kLargePageSize});
    advise_large_pages(block, bytes);
    return static_cast<T*>(block);
  }
  void deallocate(T* block, std::size_t n) {
    if (n * sizeof(T) < kLargePageSize) {
      ::operator delete(block);
    } else {
      ::operator delete (block, std::align_val_t{kLargePageSize});
    }
  }
  template <typename U>
  bool operator==(const LargePageAllocator<U>&) const {
    return true;
  }
};

template <typename T>
using LargeVector = std::vector<T, LargePageAllocator<T>>;

}  // namespace ipconv
