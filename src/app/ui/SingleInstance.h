#pragma once
// One instance per user. The first instance holds a lock in a private folder of
// the user's runtime directory and listens on a local socket beside it; a later
// launch sends the one message "reopen", waits for the answer "shown" and ends,
// and the first shows its window. An instance that is quitting stops answering,
// so a launch during its quit waits for the lock and becomes the instance itself.
//
// The socket is served on the GUI thread without ever blocking it: connections
// are read as their bytes arrive, at most maxPendingConnections at once (a new one
// pushes out the oldest), and each gets connectionTimeout to say its message.

#include <QObject>

#include <chrono>
#include <deque>
#include <filesystem>
#include <string>

class QSocketNotifier;
class QTimer;

namespace relayden {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        Primary,    // this process is the instance; reopenRequested() reports later launches
        Secondary,  // another instance runs and has shown itself
        Alone,      // no private folder could be had, or the instance never answered: run without the guard
    };

    static constexpr const char* message = "reopen\n";
    static constexpr const char* answer = "shown\n";
    static constexpr std::size_t maxPendingConnections = 8;
    static constexpr std::chrono::milliseconds connectionTimeout{2000};

    explicit SingleInstance(std::filesystem::path folder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // $XDG_RUNTIME_DIR/relayden when XDG_RUNTIME_DIR is an absolute path, else /tmp/relayden-<uid>.
    static std::filesystem::path defaultFolder();

    // Waits at most `patience` for an instance that is quitting to end.
    Role claim(std::chrono::milliseconds patience = std::chrono::seconds(10));
    // The application is ending: later launches wait for the lock rather than ask this one.
    void resign();

Q_SIGNALS:
    void reopenRequested();

private:
    struct Connection {
        int fd = -1;
        QSocketNotifier* notifier = nullptr;
        std::string received;
        std::chrono::steady_clock::time_point since;
    };

    bool preparePrivateFolder() const;
    bool tryLock();
    bool listen();
    enum class Asked { shown, noInstance, unanswered };
    Asked askToReopen(std::chrono::steady_clock::time_point deadline) const;
    void acceptPending();
    void readFrom(int fd);
    void dropConnection(int fd);
    void dropExpired();

    std::filesystem::path folder_;
    int lockFD_ = -1;
    int listenFD_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* sweep_ = nullptr;
    std::deque<Connection> connections_;
};

}  // namespace relayden
