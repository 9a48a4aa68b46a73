#pragma once
// Giving freed heap memory back to the system. glibc keeps what a large request
// freed (its mmap threshold grows after the first big free, and freed pages stay
// in the arenas), so a process that once took a 20 MB request stayed over a
// gigabyte resident while idle, and a 10 MB request left 290 MB. A trim walks
// every arena, and the next large request faults the pages back in: only after
// work that grew the process, once no large work has asked for memory for a while.

#include <atomic>
#include <chrono>
#include <cstddef>

namespace relayden::MemoryRelease {

// Returns the free pages of every heap arena to the system.
void release();

// Makes the allocator keep what is freed until release(): by itself glibc gives the top of
// a heap back on a large free and maps every large block afresh, and its thread arenas
// keep a 10 MB request's blocks apart, so that back-to-back requests of 10 MB took
// 10,000 page faults each. Large blocks up to 32 MiB then come from one heap, and
// freed memory goes back only when release() is asked for. Once per process; later
// calls do nothing.
void keepFreedUntilReleased();

// Asks for release() once large work is over: the listener carries it out when no request
// has asked the memory budget for much, nor release been asked again, for a while (small
// requests and running streams do not hold it off), so that no answer waits for it.
void releaseWhenQuiet();
bool releaseAsked();
// When release was last asked for: large work close together keeps its pages.
std::chrono::steady_clock::time_point lastAsked();
// True once for each time release was asked: the caller releases.
bool takeReleaseRequest();

// The process's resident bytes now; 0 when they cannot be read.
std::size_t residentBytes();

// Notes the resident size when made; grown() tells whether the process has grown by
// `threshold` bytes since, whoever made it grow (growth below it is not worth a trim).
class GrowthWatch {
public:
    explicit GrowthWatch(std::size_t threshold) : resident_(residentBytes()), threshold_(threshold) {}
    bool grown() const;

private:
    std::size_t resident_;
    std::size_t threshold_;
};

}  // namespace relayden::MemoryRelease
