#pragma once

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace selvane {

// Gives the system back the freed pages that lie among live ones: glibc
// returns on its own only what is free at the top of its heap. Worth calling
// once after a large transient ends or when the app comes to rest, not on a
// hot path (it walks the allocator's free lists).
inline void returnFreedPages() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace selvane
