/*
 * Controls when freed heap memory goes back to the system. keepFreedUntilReleased sets glibc to
 * hold on to freed memory. releaseWhenQuiet records a request and its time in two atomics, and
 * whoever polls releaseAsked, lastAsked and takeReleaseRequest later calls release to trim. Under
 * AddressSanitizer the sanitizer's allocator is purged instead and the glibc settings are skipped;
 * with no glibc, release does nothing. residentBytes reads the resident size from
 * /proc/self/statm, and GrowthWatch compares later readings against it.
 */
#include "support/MemoryRelease.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define RELAYDEN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RELAYDEN_ASAN 1
#endif
#endif
#if defined(RELAYDEN_ASAN)
// The sanitizer runtime's (its header is not always installed).
extern "C" void __sanitizer_purge_allocator();
#endif

namespace relayden::MemoryRelease {

void release() {
#if defined(RELAYDEN_ASAN)
    // The sanitizer's allocator holds the heap instead of glibc's.
    __sanitizer_purge_allocator();
#elif defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

namespace {
// The flag and its time are separate atomics with relaxed order, so a reader may see one updated
// before the other.
std::atomic<bool> asked{false};
std::atomic<std::chrono::steady_clock::rep> askedAt{0};
}

void keepFreedUntilReleased() {
#if !defined(RELAYDEN_ASAN) && defined(__GLIBC__)
    // A function-local static applies the settings once per process, even when first calls run at
    // the same time.
    static const bool kept = [] {
        ::mallopt(M_ARENA_MAX, 1);
        ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
        ::mallopt(M_TRIM_THRESHOLD, INT_MAX);
        return true;
    }();
    (void)kept;
#endif
}

void releaseWhenQuiet() {
    askedAt.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    asked.store(true, std::memory_order_relaxed);
}

std::chrono::steady_clock::time_point lastAsked() {
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(askedAt.load(std::memory_order_relaxed)));
}

bool releaseAsked() { return asked.load(std::memory_order_relaxed); }

// The exchange reads and clears in one step, so two callers cannot both take the same request.
bool takeReleaseRequest() { return asked.exchange(false, std::memory_order_relaxed); }

std::size_t residentBytes() {
    // Opened once: a request pays one read.
    static const int statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    static const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (statm < 0 || pageSize <= 0) return 0;
    char buffer[128];
    // pread at offset 0 reads fresh contents on each call from the one descriptor, without moving
    // a shared file offset.
    ssize_t got = ::pread(statm, buffer, sizeof buffer - 1, 0);
    if (got <= 0) return 0;
    buffer[got] = '\0';
    // "size resident shared ...", in pages.
    char* end = nullptr;
    // The first number, the total size, is skipped, and end then points past it. For example,
    // "5000 1200 ..." with 4096-byte pages gives 1200 × 4096 = 4915200 bytes.
    std::strtoull(buffer, &end, 10);
    unsigned long long pages = std::strtoull(end, nullptr, 10);
    return static_cast<std::size_t>(pages) * static_cast<std::size_t>(pageSize);
}

// A watch made when residentBytes read 0 never reports growth.
bool GrowthWatch::grown() const { return resident_ != 0 && residentBytes() >= resident_ + threshold_; }

}  // namespace relayden::MemoryRelease
