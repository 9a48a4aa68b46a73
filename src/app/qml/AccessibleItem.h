#pragma once
// Our items as assistive technology meets them. Qt Quick's own interface gives any
// client on the accessibility bus a text field's clear text, a password field's
// included, reports a disabled item as enabled, every text as focusable, and an item
// scrolled out of its view as showing. An item whose QML declares an Assistive kind
// (Assistive.h) gets this interface instead: a leaf named by its Assistive name and
// description, disabled when the item is, showing only where it can be seen, and,
// for a secret, with its text masked to one bullet a character.

#include <QAccessibleActionInterface>
#include <QAccessibleObject>

#include "app/qml/Assistive.h"

class QQuickItem;

namespace relayden {

class AccessibleItem : public QAccessibleObject, public QAccessibleActionInterface, public QAccessibleTextInterface {
public:
    AccessibleItem(QQuickItem* item, Assistive::Kind kind);

    // Makes Qt ask for this interface first, and masks a secret's text in the
    // events the platform hears (AccessibleSecretFilter.h); once per process, any engine.
    static void install();

    // A secret's text as assistive technology gets it: one bullet a character.
    static QString masked(const QString& text);

    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text type) const override;
    void setText(QAccessible::Text type, const QString& text) override;
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    // Action.
    QStringList actionNames() const override;
    void doAction(const QString& name) override;
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    // Text, masked for a secret. The field answers through its input-method queries.
    void selection(int index, int* start, int* end) const override;
    int selectionCount() const override;
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int start, int end) const override;
    int characterCount() const override;
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* start, int* end) const override;

private:
    QQuickItem* item() const;
    Assistive* traits() const;
    QString fieldText() const;
    bool seen() const;

    Assistive::Kind kind_;
};

}  // namespace relayden
