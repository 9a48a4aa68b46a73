#pragma once
// What the listener counts: the slots of its bound, the connection threads (running,
// starting, blocked in accept) and the refused connections waiting for the watch
// thread. Plain counts, no I/O and no lock of its own: the listener calls it under its
// lock and acts on what it returns (notifying waiters, starting threads, setting
// socket options).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace relayden {

class ListenerAccounting {
public:
    // Refused connections queued for the watch thread; beyond, they are closed at once.
    static constexpr std::size_t kMostRefused = 256;

    explicit ListenerAccounting(std::size_t maxConnections) : maxConnections_(maxConnections) {}

    // A new listening socket: accepting starts without deferring.
    void listening();

    // A connection thread is about to be made (the first one, or one that accepts while
    // another serves); `threadNotStarted` when it could not be made, `threadRunning` once
    // it runs, `threadEnded` when it is done (true: it was the last thread).
    void threadStarting();
    void threadNotStarted();
    void threadRunning();
    [[nodiscard]] bool threadEnded();

    // A thread takes the listening socket to accept on it.
    void acceptBegins();
    // Its accept failed. True when the thread goes on accepting: always, unless its
    // idle lifetime is over and another thread waits or is starting.
    [[nodiscard]] bool acceptFailed(bool idleLifetimeOver);

    struct Admission {
        std::uint64_t id = 0;      // 0: no slot (refused, or the bound is reached)
        bool startAnother = false;  // no thread is left accepting: one is now counted as starting
        std::optional<bool> deferAccepting;  // set when accepting is to be deferred, or no longer
    };
    // A thread accepted a connection. `refused`: it will not be served whatever the bound
    // (another user's); `stillListening`: the socket it was accepted on is still the one.
    [[nodiscard]] Admission accepted(bool refused, bool stillListening);
    // The thread has finished with the listening socket (after `acceptFailed` or
    // `accepted`). True when no thread uses it any more.
    [[nodiscard]] bool leaveListener();

    // The client of an admitted connection left while its answer was prepared: its slot is free.
    void clientLeft();
    // Its thread has finished with an admitted connection; `clientLeft` was called for it
    // or not. True when no connection is left in any thread's hands.
    [[nodiscard]] bool connectionFinished(bool clientLeft);

    // The watch thread takes refused connections between `openWatch` and `closeWatch`.
    void openWatch();
    // True when the watch thread takes the connection; false: the caller closes it.
    [[nodiscard]] bool handOverRefused(int fd);
    // What was handed over since the last call.
    std::vector<int> takeRefused();
    bool watching() const { return watching_; }
    // Returns what was handed over and not taken yet, for the caller to close.
    std::vector<int> closeWatch();

    struct Counts {
        std::size_t slots = 0;       // connections holding a slot of the bound
        std::size_t live = 0;        // admitted connections their thread has not finished with
        std::size_t threads = 0;     // connection threads, starting ones included
        std::size_t starting = 0;    // made to accept, not running yet
        std::size_t waiting = 0;     // blocked in accept, or pausing after it failed
        std::size_t onListener = 0;  // using the listening socket
        std::size_t refused = 0;     // refused connections not taken by the watch thread yet
        bool operator==(const Counts&) const = default;
    };
    Counts counts() const;

    std::size_t openConnections() const { return slots_; }
    bool idle() const { return live_ == 0; }
    bool noThreads() const { return threads_ == 0; }
    bool listenerFree() const { return onListener_ == 0; }

private:
    std::size_t maxConnections_;
    std::size_t slots_ = 0;
    std::size_t live_ = 0;
    std::size_t threads_ = 0;
    std::size_t starting_ = 0;
    std::size_t waiting_ = 0;
    std::size_t onListener_ = 0;
    std::uint64_t lastID_ = 0;
    bool deferring_ = false;
    std::size_t loneAdmissions_ = 0;
    bool watching_ = false;
    std::vector<int> refused_;
};

}  // namespace relayden
