/*
 * Turns quit requests into one shut-down. The first request starts the deadline and the model's
 * shut-down. Whichever comes first, shutdownFinished or the deadline, ends the application through
 * finish or abandon, and finished_ lets only one of them act.
 */
#include "app/ui/QuitHandshake.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>

#include "app/model/RelaydenAppModel.h"

namespace relayden {

namespace {

// One socket pair for the whole process, made once and shared by every handshake: the signal
// handler writes to one end and a notifier reads the other.
int signalPipe[2] = {-1, -1};

void onStopSignal(int) {
    char byte = 1;
    (void)!::write(signalPipe[1], &byte, 1);
}

}  // namespace

QuitHandshake::QuitHandshake(RelaydenAppModel& model, std::function<void()> finish, std::function<void()> abandon,
                             QObject* parent, std::chrono::milliseconds deadline)
    : QObject(parent), model_(model), finish_(std::move(finish)), abandon_(std::move(abandon)) {
    connect(&model_, &RelaydenAppModel::shutdownFinished, this, &QuitHandshake::onShutdownFinished);
    deadline_ = new QTimer(this);
    deadline_->setSingleShot(true);
    deadline_->setInterval(deadline);
    connect(deadline_, &QTimer::timeout, this, &QuitHandshake::abandon);
}

QuitHandshake::~QuitHandshake() = default;

void QuitHandshake::requestQuit() {
    if (finished_) return;
    if (pending_) {
        abandon();
        return;
    }
    pending_ = true;
    deadline_->start();
    Q_EMIT quitStarted();
    model_.shutdown();
}

// Nothing here may wait: stopping the server is what the shut-down still does.
void QuitHandshake::abandon() {
    if (finished_) return;
    finished_ = true;
    abandoned_ = true;
    abandon_();
}

void QuitHandshake::onShutdownFinished() {
    // A shutdownFinished that no quit request started is ignored.
    if (!pending_ || finished_) return;
    finished_ = true;
    model_.stopServer();
    finish_();
}

void QuitHandshake::watchSignals() {
    if (signalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0) {
        return;
    }
    signalNotifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(signalNotifier_, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        while (::read(signalPipe[0], bytes, sizeof bytes) > 0) requestQuit();
    });
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace relayden
