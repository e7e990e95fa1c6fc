#pragma once

// Freed blocks kept for the next objects of the same type.
//
// A channel message makes and drops a few small objects on every trip (its
// posted event, its reply's state, the call's result, the caller's future),
// one of each at a time. Keeping the block of the last one dropped lets the
// next one skip the allocator: taking it and giving it back are one atomic
// exchange each, safe from any thread. A block given back while two are
// kept goes back to the heap, so at most two blocks per type are ever held.
//
// Under AddressSanitizer nothing is kept, so that a use after free stays
// visible.

#include <atomic>
#include <cstddef>
#include <memory>

namespace selvane {

#if defined(__SANITIZE_ADDRESS__)
#define SELVANE_KEEP_SPARE_BLOCKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SELVANE_KEEP_SPARE_BLOCKS 0
#endif
#endif
#ifndef SELVANE_KEEP_SPARE_BLOCKS
#define SELVANE_KEEP_SPARE_BLOCKS 1
#endif

// The spare blocks of objects of type T (room for exactly one T each). Two
// are kept: a message's event is still being delivered when its answer's
// event is made.
template <class T>
class SpareBlock {
 public:
  static T* take() {
    if constexpr (kKeep) {
      for (auto& spare : spares_) {
        // Looked at first, so an empty slot costs no locked instruction.
        if (!spare.load(std::memory_order_relaxed)) continue;
        if (void* block = spare.exchange(nullptr, std::memory_order_acquire)) return static_cast<T*>(block);
      }
    }
    return std::allocator<T>().allocate(1);
  }

  static void give(T* block) noexcept {
    if constexpr (kKeep) {
      for (auto& spare : spares_) {
        void* empty = nullptr;
        if (!spare.load(std::memory_order_relaxed) &&
            spare.compare_exchange_strong(empty, block, std::memory_order_release, std::memory_order_relaxed)) {
          return;
        }
      }
    }
    std::allocator<T>().deallocate(block, 1);
  }

 private:
  static constexpr bool kKeep = SELVANE_KEEP_SPARE_BLOCKS;
  static inline std::atomic<void*> spares_[2] = {nullptr, nullptr};
};

// An allocator for std::allocate_shared whose single-object blocks go
// through SpareBlock: a shared state made and dropped once per message.
template <class T>
struct SpareBlockAllocator {
  using value_type = T;

  SpareBlockAllocator() noexcept = default;
  template <class U>
  SpareBlockAllocator(const SpareBlockAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)

  T* allocate(std::size_t n) { return n == 1 ? SpareBlock<T>::take() : std::allocator<T>().allocate(n); }
  void deallocate(T* block, std::size_t n) noexcept {
    if (n == 1) {
      SpareBlock<T>::give(block);
    } else {
      std::allocator<T>().deallocate(block, n);
    }
  }

  template <class U>
  bool operator==(const SpareBlockAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace selvane
