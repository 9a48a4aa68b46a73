#pragma once
// Quitting: the first request stops the server and waits for the bridge process
// to end, for at most the shut-down deadline; a second request ends the
// application at once. SIGTERM and SIGINT count as quit requests.

#include <QObject>

#include <chrono>
#include <functional>

class QSocketNotifier;
class QTimer;

namespace relayden {

class RelaydenAppModel;

class QuitHandshake : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultDeadline{5000};

    // `finish` ends the application (after a completed shut-down), `abandon` ends it at once
    // (a second request, or a shut-down past the deadline).
    QuitHandshake(RelaydenAppModel& model, std::function<void()> finish, std::function<void()> abandon,
                  QObject* parent = nullptr, std::chrono::milliseconds deadline = defaultDeadline);
    ~QuitHandshake() override;

    bool pending() const { return pending_; }
    // The application was ended without waiting for its shut-down.
    bool abandoned() const { return abandoned_; }
    Q_INVOKABLE void requestQuit();
    // Routes SIGTERM and SIGINT to requestQuit() on this object's thread.
    void watchSignals();

Q_SIGNALS:
    // The first request: from now on the application is ending.
    void quitStarted();

private:
    void onShutdownFinished();
    void abandon();

    RelaydenAppModel& model_;
    std::function<void()> finish_;
    std::function<void()> abandon_;
    bool pending_ = false;
    bool finished_ = false;
    bool abandoned_ = false;
    QTimer* deadline_ = nullptr;
    QSocketNotifier* signalNotifier_ = nullptr;
};

}  // namespace relayden
