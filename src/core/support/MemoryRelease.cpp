#include "support/MemoryRelease.h"

#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace relayden::MemoryRelease {

void release() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

}  // namespace relayden::MemoryRelease
