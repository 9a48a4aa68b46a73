/*
 * Swaps in a message handler for the guard's lifetime. Ordinary messages are copied into a shared
 * list, a fatal platform-plugin message ends the process at once, and other fatal messages go to
 * the earlier handler after the list.
 */
#include "app/ui/DisplayGuard.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "app/model/AppTexts.h"

namespace relayden {

namespace {

struct HeldMessage {
    QtMsgType type;
    QByteArray file, function, category;
    int line;
    QString text;
};

// Held because Qt may call the handler from any thread.
std::mutex heldLock;
std::vector<HeldMessage> held;
QtMessageHandler previous = nullptr;

void replayHeld() {
    std::vector<HeldMessage> messages;
    {
        std::lock_guard guard(heldLock);
        // Swapped out under the lock and replayed outside it, so the lock is not held while the
        // earlier handler writes.
        messages.swap(held);
    }
    // A field Qt left out stays out (null, not empty): its formatting tells the two apart.
    auto field = [](const QByteArray& b) { return b.isNull() ? nullptr : b.constData(); };
    for (const auto& m : messages) {
        QMessageLogContext context(field(m.file), m.line, field(m.function), field(m.category));
        previous(m.type, context, m.text);
    }
}

void holdOrEnd(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg && text.contains(QLatin1String("platform plugin"))) {
        const std::string line = AppTexts::noDisplay(DisplayGuard::tried()) + "\n";
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
        // _Exit runs no exit handlers or destructors, hence the explicit flush above.
        std::_Exit(1);
    }
    if (type == QtFatalMsg) {
        // Not ours to explain: Qt's account as it would have been given, and its abort.
        replayHeld();
        previous(type, context, text);
        return;
    }
    std::lock_guard guard(heldLock);
    // The context fields are copied, since the context is only lent for this call.
    held.push_back({type, context.file, context.function, context.category, context.line, text});
}

}  // namespace

DisplayGuard::DisplayGuard() { previous = qInstallMessageHandler(holdOrEnd); }

DisplayGuard::~DisplayGuard() {
    // The handler goes back before the replay, so messages arriving meanwhile skip the list.
    qInstallMessageHandler(previous);
    replayHeld();
}

std::string DisplayGuard::tried() {
    std::string out;
    // Example: with only WAYLAND_DISPLAY=wayland-0 and DISPLAY=:0 set, the result is
    // "WAYLAND_DISPLAY=wayland-0, DISPLAY=:0"; empty values count as unset.
    for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"}) {
        const QByteArray value = qgetenv(name);
        if (value.isEmpty()) continue;
        if (!out.empty()) out += ", ";
        out += std::string(name) + "=" + value.toStdString();
    }
    return out.empty() ? "DISPLAY is not set" : out;
}

}  // namespace relayden
