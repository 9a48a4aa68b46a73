#pragma once
// One instance per user. The first instance holds a lock in a private folder of
// the user's runtime directory and listens on a local socket beside it; a later
// launch sends the one message "reopen" and ends, and the first shows its window.

#include <QObject>

#include <filesystem>

class QSocketNotifier;

namespace relayden {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        Primary,    // this process is the instance; reopenRequested() reports later launches
        Secondary,  // another instance runs and has been asked to reopen
        Alone,      // no private folder could be had: run without the guard
    };

    static constexpr const char* message = "reopen\n";

    explicit SingleInstance(std::filesystem::path folder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // $XDG_RUNTIME_DIR/relayden when XDG_RUNTIME_DIR is an absolute path, else /tmp/relayden-<uid>.
    static std::filesystem::path defaultFolder();

    Role claim();

Q_SIGNALS:
    void reopenRequested();

private:
    bool preparePrivateFolder() const;
    bool listen();
    bool sendReopen() const;
    void acceptOne();

    std::filesystem::path folder_;
    int lockFD_ = -1;
    int listenFD_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace relayden
