#pragma once
// glibc keeps memory freed after a burst of small allocations (a parsed JSON tree, a
// scan of thousands of paths) for reuse; an engine that then sits idle for hours should
// hand it back to the system instead.
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zn {

inline void releaseFreedMemory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace zn
