#pragma once
// The application as assistive technology walks it. Qt's own root lists the
// top-level windows but leaves popup windows out, so a menu of its own window,
// the tray's menu above all, is nowhere in the tree while it is open. This root
// lists the popup windows on screen after Qt's own children.

#include <QAccessibleObject>
#include <QList>

class QWindow;

namespace relayden {

class AccessibleApplication : public QAccessibleApplication {
public:
    // Makes Qt use this root from now on; once per process.
    static void install();

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;

private:
    static QList<QWindow*> shownPopups();
};

}  // namespace relayden
