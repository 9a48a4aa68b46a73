/*
 * Gives QML one singleton whose constant properties are the key entry, unlock and waiting texts,
 * each getter converting an AppTexts string on every read, plus a helper that writes menu
 * shortcuts in the platform's own notation.
 */
#pragma once
// The user-facing texts of the window's own views, for QML (the texts live in AppTexts.h).

#include <QKeySequence>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include "app/model/AppTexts.h"

namespace relayden {

class ShellTexts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString keyPlaceholder READ keyPlaceholder CONSTANT)
    Q_PROPERTY(QString addKeyTitle READ addKeyTitle CONSTANT)
    Q_PROPERTY(QString addKeyExplanation READ addKeyExplanation CONSTANT)
    Q_PROPERTY(QString unlockTitle READ unlockTitle CONSTANT)
    Q_PROPERTY(QString unlockExplanation READ unlockExplanation CONSTANT)
    Q_PROPERTY(QString waitingTitle READ waitingTitle CONSTANT)
    Q_PROPERTY(QString enterKeyPrompt READ enterKeyPrompt CONSTANT)
    Q_PROPERTY(QString replaceKeyPrompt READ replaceKeyPrompt CONSTANT)
    Q_PROPERTY(QString keyStorageNote READ keyStorageNote CONSTANT)
public:
    using QObject::QObject;
    // AppTexts values are std::string; fromStdString reads them as UTF-8, so texts outside ASCII
    // reach QML intact.
    static QString text(const std::string& value) { return QString::fromStdString(value); }
    QString keyPlaceholder() const { return text(AppTexts::keyPlaceholder); }
    QString addKeyTitle() const { return text(AppTexts::addKeyTitle); }
    QString addKeyExplanation() const { return text(AppTexts::addKeyExplanation()); }
    QString unlockTitle() const { return text(AppTexts::unlockTitle); }
    QString unlockExplanation() const { return text(AppTexts::unlockExplanation()); }
    QString waitingTitle() const { return text(AppTexts::waitingForKeyStoreTitle()); }
    QString enterKeyPrompt() const { return text(AppTexts::enterKeyPrompt); }
    QString replaceKeyPrompt() const { return text(AppTexts::replaceKeyPrompt); }
    QString keyStorageNote() const { return text(AppTexts::keyStorageNote()); }

    // A menu row's shortcut as the platform writes it ("Ctrl+Q"), from a key sequence's
    // text or a StandardKey; "" for none.
    Q_INVOKABLE static QString shortcutText(const QVariant& shortcut) {
        // QML hands a StandardKey as an int; the cast makes QKeySequence look up the platform's
        // binding for it instead of taking the number as a key code.
        if (shortcut.typeId() == QMetaType::Int) {
            return QKeySequence(QKeySequence::StandardKey(shortcut.toInt())).toString(QKeySequence::NativeText);
        }
        // Anything else, including a null variant whose text is empty, is parsed as portable key
        // text such as "Ctrl+Q" and rewritten in native form; an empty text gives "".
        return QKeySequence(shortcut.toString()).toString(QKeySequence::NativeText);
    }
};

}  // namespace relayden
