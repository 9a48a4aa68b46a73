#pragma once
// Our controls and the key field as assistive technology meets them. Qt Quick's own
// interface gives any client on the accessibility bus a text field's clear text, a
// password field's included, and reports a disabled item as enabled. An item whose
// QML declares `accessibleKind` ("control" or "secret") gets this interface instead:
// a leaf named by its `accessibleName` (and `accessibleDescription`), disabled when
// the item is, and, for a secret, text masked to one bullet a character.
//
// A control may declare `accessibleCheckable` and `accessibleChecked`, and presses
// through its `accessiblePress()` function.

#include <QAccessibleActionInterface>
#include <QAccessibleObject>
#include <QPointer>

class QQuickItem;

namespace relayden {

class AccessibleItem : public QAccessibleObject, public QAccessibleActionInterface, public QAccessibleTextInterface {
public:
    enum class Kind { control, secret };

    AccessibleItem(QQuickItem* item, Kind kind);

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

    // Text, masked for a secret.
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
    QString shownText() const;

    Kind kind_;
};

}  // namespace relayden
