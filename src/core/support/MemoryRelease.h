#pragma once
// Giving freed heap memory back to the system. glibc keeps what a large request
// freed (its mmap threshold grows after the first big free, and freed pages stay
// in the arenas), so a process that once took a 20 MB request stayed over a
// gigabyte resident while idle, and a 10 MB request left 290 MB. A trim walks
// every arena: only after work that grew the process.

#include <cstddef>

namespace relayden::MemoryRelease {

// Growth below this many bytes is not worth a trim.
inline constexpr std::size_t threshold = std::size_t{16} << 20;

// Returns the free pages of every heap arena to the system.
void release();

// The process's resident bytes now; 0 when they cannot be read.
std::size_t residentBytes();

// Notes the resident size when made; releaseIfGrown() trims when the process has
// grown by the threshold since, whoever made it grow.
class GrowthWatch {
public:
    GrowthWatch() : resident_(residentBytes()) {}
    void releaseIfGrown() const;

private:
    std::size_t resident_;
};

}  // namespace relayden::MemoryRelease
