#include "http/ListenerAccounting.h"

namespace relayden {

namespace {

// Lone admissions in a row after which accepting is no longer deferred.
constexpr std::size_t kLoneRunBeforeEagerAccept = 16;

}  // namespace

void ListenerAccounting::listening() { deferring_ = false; }

void ListenerAccounting::threadStarting() {
    ++starting_;
    ++threads_;
}

void ListenerAccounting::threadNotStarted() {
    --starting_;
    --threads_;
}

void ListenerAccounting::threadRunning() { --starting_; }

bool ListenerAccounting::threadEnded() { return --threads_ == 0; }

void ListenerAccounting::acceptBegins() {
    ++onListener_;
    ++waiting_;
}

bool ListenerAccounting::acceptFailed(bool idleLifetimeOver) {
    --waiting_;
    // The last thread accepting stays, so that a connection never waits for a thread.
    return !idleLifetimeOver || waiting_ + starting_ == 0;
}

// While clients come in parallel, a connection is best accepted only once its request
// has begun to arrive: the thread accepting it reads at once instead of sleeping in a
// poll, which under load saves a sleep and a wake-up per connection and many threads. A
// lone client's connection is best accepted as soon as it is made, so that the accepting
// thread wakes up while the client sends its request. Deferring goes on as soon as a
// connection is admitted while another is served, and off after a run of lone ones.
ListenerAccounting::Admission ListenerAccounting::accepted(bool refused, bool stillListening) {
    Admission admission;
    --waiting_;
    // The next connection must not wait for this one's answer: someone else accepts meanwhile.
    if (waiting_ + starting_ == 0 && stillListening) {
        threadStarting();
        admission.startAnother = true;
    }
    if (refused || slots_ >= maxConnections_) return admission;
    admission.id = ++lastID_;
    ++slots_;
    bool defer = deferring_;
    if (++live_ >= 2) {
        loneAdmissions_ = 0;
        defer = true;
    } else if (++loneAdmissions_ >= kLoneRunBeforeEagerAccept) {
        defer = false;
    }
    if (defer != deferring_) {
        deferring_ = defer;
        admission.deferAccepting = defer;
    }
    return admission;
}

bool ListenerAccounting::leaveListener() { return --onListener_ == 0; }

void ListenerAccounting::clientLeft() { --slots_; }

bool ListenerAccounting::connectionFinished(bool clientLeft) {
    if (!clientLeft) --slots_;
    return --live_ == 0;
}

void ListenerAccounting::openWatch() {
    refused_.clear();
    watching_ = true;
}

bool ListenerAccounting::handOverRefused(int fd) {
    if (!watching_ || refused_.size() >= kMostRefused) return false;
    refused_.push_back(fd);
    return true;
}

std::vector<int> ListenerAccounting::takeRefused() {
    std::vector<int> taken;
    taken.swap(refused_);
    return taken;
}

std::vector<int> ListenerAccounting::closeWatch() {
    watching_ = false;
    return takeRefused();
}

ListenerAccounting::Counts ListenerAccounting::counts() const {
    return {slots_, live_, threads_, starting_, waiting_, onListener_, refused_.size()};
}

}  // namespace relayden
