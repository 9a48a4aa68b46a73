#include "app/qml/Assistive.h"

#include <QAccessible>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlInfo>
#include <QQmlProperty>
#include <QQuickItem>

namespace relayden {

namespace {

QAccessible::Role roleOf(Assistive::Kind kind) {
    switch (kind) {
        case Assistive::Control: return QAccessible::Button;
        case Assistive::Secret: return QAccessible::EditableText;
        case Assistive::Label: return QAccessible::StaticText;
        case Assistive::None: break;
    }
    return QAccessible::NoRole;
}

// Qt Quick lists an item among its parent's accessible children only once the item
// has Qt's own attached Accessible object, and Qt offers no typed way to make one
// outside QML: this is the one place that names it.
void enrol(QQuickItem* item, Assistive::Kind kind) {
    QQmlProperty role(item, QStringLiteral("Accessible.role"), qmlContext(item));
    if (!role.isValid() || !role.write(QVariant::fromValue(roleOf(kind)))) {
        qmlWarning(item) << "Assistive: this item cannot join the accessibility tree";
    }
}

// Events only for an item that has our interface: an event asks Qt for the item's
// interface, and Qt keeps the answer for the item's life.
void announce(QQuickItem* item, Assistive::Kind kind, QAccessibleEvent&& event) {
    if (item && kind != Assistive::None && QAccessible::isActive()) QAccessible::updateAccessibility(&event);
}

}  // namespace

Assistive::Assistive(QObject* owner) : QObject(owner) {
    if (!item()) qmlWarning(owner) << "Assistive must be attached to an Item";
}

Assistive* Assistive::of(const QObject* item) {
    return qobject_cast<Assistive*>(qmlAttachedPropertiesObject<Assistive>(item, false));
}

QQuickItem* Assistive::item() const { return qobject_cast<QQuickItem*>(parent()); }

void Assistive::setKind(Kind kind) {
    if (kind == kind_) return;
    kind_ = kind;
    if (kind_ != None && item()) enrol(item(), kind_);
    Q_EMIT kindChanged();
}

void Assistive::setName(const QString& name) {
    if (name == name_) return;
    name_ = name;
    if (item()) announce(item(), kind_, QAccessibleEvent(item(), QAccessible::NameChanged));
    Q_EMIT nameChanged();
}

void Assistive::setDescription(const QString& description) {
    if (description == description_) return;
    description_ = description;
    if (item()) announce(item(), kind_, QAccessibleEvent(item(), QAccessible::DescriptionChanged));
    Q_EMIT descriptionChanged();
}

void Assistive::setCheckable(bool checkable) {
    if (checkable == checkable_) return;
    checkable_ = checkable;
    Q_EMIT checkedChanged();
}

void Assistive::setChecked(bool checked) {
    if (checked == checked_) return;
    checked_ = checked;
    if (item()) {
        QAccessible::State changed;
        changed.checked = true;
        announce(item(), kind_, QAccessibleStateChangeEvent(item(), changed));
    }
    Q_EMIT checkedChanged();
}

}  // namespace relayden
