#pragma once
// Quitting: the first request stops the server and waits for the bridge process
// to end, a second request ends the application at once. SIGTERM and SIGINT
// count as quit requests.

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace relayden {

class RelaydenAppModel;

class QuitHandshake : public QObject {
    Q_OBJECT
public:
    // `finish` ends the application (after a completed shut-down), `abandon` ends it at once.
    QuitHandshake(RelaydenAppModel& model, std::function<void()> finish, std::function<void()> abandon,
                  QObject* parent = nullptr);
    ~QuitHandshake() override;

    bool pending() const { return pending_; }
    Q_INVOKABLE void requestQuit();
    // Routes SIGTERM and SIGINT to requestQuit() on this object's thread.
    void watchSignals();

private:
    void onShutdownFinished();

    RelaydenAppModel& model_;
    std::function<void()> finish_;
    std::function<void()> abandon_;
    bool pending_ = false;
    bool finished_ = false;
    QSocketNotifier* signalNotifier_ = nullptr;
};

}  // namespace relayden
