#pragma once
// Giving freed heap memory back to the system. glibc keeps what a large request
// freed (its mmap threshold grows after the first big free, and freed pages stay
// in the arenas), so a process that once took a 20 MB request stayed over a
// gigabyte resident while idle. A trim walks every arena: only after big work.

#include <cstddef>

namespace relayden::MemoryRelease {

// Work below this many bytes is not worth a trim.
inline constexpr std::size_t threshold = std::size_t{16} << 20;

// Returns the free pages of every heap arena to the system.
void release();

}  // namespace relayden::MemoryRelease
