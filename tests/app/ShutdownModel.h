#pragma once
#include <QObject>

namespace relayden::testing {

// Stands in for the model: shutdown() finishes when the test says so.
class ShutdownModel : public QObject {
    Q_OBJECT
public:
    int shutdowns = 0;
    int stops = 0;
    Q_INVOKABLE void shutdown() { ++shutdowns; }
    Q_INVOKABLE void stopServer() { ++stops; }
    void finishShutdown() { Q_EMIT shutdownFinished(); }
Q_SIGNALS:
    void shutdownFinished();
};

}  // namespace relayden::testing
