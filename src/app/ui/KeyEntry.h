#pragma once
// The key panel's and the key dialog's rules: which typed keys are acceptable,
// and the order in which a save reaches the model.

#include <QObject>
#include <QString>

#include "app/model/RelaydenAppModel.h"

namespace relayden {

class KeyEntry : public QObject {
    Q_OBJECT
public:
    static constexpr int minimumLength = 16;

    using QObject::QObject;

    // Trimmed of white space and newlines at both ends, at least 16 user-perceived characters.
    Q_INVOKABLE static bool isAcceptable(const QString& draft);
    Q_INVOKABLE static QString trimmed(const QString& draft);

    // Sets the key, saves, starts the server with the key read, then checks the
    // connection when the model allows; false (and nothing done) for an unacceptable key.
    static bool save(RelaydenAppModel& model, const QString& draft);
    // From a view: the save runs on the next turn of the event loop, outside the
    // view's handler, since the save changes the view (the key panel goes).
    Q_INVOKABLE static bool save(RelaydenAppModel* model, const QString& draft);
};

}  // namespace relayden
