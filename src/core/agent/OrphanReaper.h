#pragma once
// What a bridge leaves behind. This process is made a child subreaper, so that a process
// started under the bridge that outlives its parent, one that left the bridge's process
// group or session included, becomes our child instead of init's. Such an orphan is told
// apart from every other child of ours by the session its bridge leads, or, once it has
// left that session, by the mark its environment inherited from the bridge; only orphans so
// told are killed and reaped, so a child that anything else in this process started keeps
// its wait.

#include <sys/types.h>

#include <map>
#include <mutex>
#include <string>

namespace relayden {

class OrphanReaper {
public:
    // The process's one reaper.
    static OrphanReaper& shared();

    // A fresh mark for one tree, "NAME=value", for its leader's environment.
    static std::string newMark();
    // Makes this process the reaper of its descendants' orphans; called before a leader is spawned.
    void adoptOrphans();
    // A leader of a session of its own, spawned with the mark: its tree is watched until finish().
    void track(pid_t leader, std::string mark);
    // Reaps the tree's orphans that have ended (those still in the leader's session).
    void reapEnded(pid_t leader);
    // Once the leader has ended, before it is reaped: kills every orphan of its tree, reaps
    // them, and stops watching it. Returns the number of orphans it ended.
    int finish(pid_t leader);
    // For a process that must end at once: SIGKILL to every watched tree, leaders' groups
    // included, without waiting.
    void killAllNow();

private:
    std::string markOf(pid_t leader) const;

    mutable std::mutex mutex_;
    std::map<pid_t, std::string> trees_;  // leader -> mark
};

}  // namespace relayden
