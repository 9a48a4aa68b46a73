#include "app/qml/AccessibleItem.h"

#include "app/qml/AccessibleSecretFilter.h"

#include <QQuickItem>
#include <QQuickWindow>

namespace relayden {

namespace {

QAccessibleInterface* makeAccessibleItem(const QString&, QObject* object) {
    auto* item = qobject_cast<QQuickItem*>(object);
    if (!item) return nullptr;
    const QVariant kind = item->property("accessibleKind");
    if (!kind.isValid()) return nullptr;
    return new AccessibleItem(item, kind.toString() == QStringLiteral("secret") ? AccessibleItem::Kind::secret
                                                                                : AccessibleItem::Kind::control);
}

}  // namespace

AccessibleItem::AccessibleItem(QQuickItem* item, Kind kind) : QAccessibleObject(item), kind_(kind) {}

void AccessibleItem::install() {
    static const bool installed = [] {
        QAccessible::installFactory(&makeAccessibleItem);
        AccessibleSecretFilter::install();
        return true;
    }();
    (void)installed;
}

QString AccessibleItem::masked(const QString& text) { return QString(text.size(), QChar(0x25CF)); }

QQuickItem* AccessibleItem::item() const { return static_cast<QQuickItem*>(object()); }

QWindow* AccessibleItem::window() const { return item()->window(); }

// The nearest ancestor in the accessible tree: one its own parent counts as a child
// (an item Qt Quick leaves out is passed over), or the window at the scene's root.
QAccessibleInterface* AccessibleItem::parent() const {
    QQuickWindow* scene = item()->window();
    for (QQuickItem* above = item()->parentItem(); above; above = above->parentItem()) {
        if (scene && above == scene->contentItem()) return QAccessible::queryAccessibleInterface(scene);
        QAccessibleInterface* candidate = QAccessible::queryAccessibleInterface(above);
        if (!candidate) continue;
        QAccessibleInterface* grandparent = candidate->parent();
        if (grandparent && grandparent->indexOfChild(candidate) >= 0) return candidate;
    }
    return nullptr;
}

QString AccessibleItem::shownText() const {
    const QString text = item()->property("text").toString();
    return kind_ == Kind::secret ? masked(text) : text;
}

QString AccessibleItem::text(QAccessible::Text type) const {
    switch (type) {
        case QAccessible::Name:
            return item()->property("accessibleName").toString();
        case QAccessible::Description:
            return item()->property("accessibleDescription").toString();
        case QAccessible::Value:
            return kind_ == Kind::secret ? shownText() : QString();
        default:
            return {};
    }
}

void AccessibleItem::setText(QAccessible::Text type, const QString& text) {
    if (kind_ == Kind::secret && type == QAccessible::Value) item()->setProperty("text", text);
}

QRect AccessibleItem::rect() const {
    QQuickItem* it = item();
    if (!it->window() || !it->isVisible()) return {};
    const QPointF topLeft = it->mapToScene(QPointF(0, 0));
    return QRect(it->window()->mapToGlobal(topLeft.toPoint()), QSize(int(it->width()), int(it->height())));
}

QAccessible::Role AccessibleItem::role() const {
    return kind_ == Kind::secret ? QAccessible::EditableText : QAccessible::Button;
}

QAccessible::State AccessibleItem::state() const {
    QQuickItem* it = item();
    QAccessible::State state;
    if (!it->window() || !it->window()->isVisible() || !it->isVisible() || qFuzzyIsNull(it->opacity())) {
        state.invisible = true;
    }
    state.disabled = !it->isEnabled();
    state.focusable = it->isEnabled() && (it->activeFocusOnTab() || kind_ == Kind::secret);
    state.focused = it->hasActiveFocus();
    if (kind_ == Kind::secret) {
        state.passwordEdit = true;
        state.editable = true;
        state.selectableText = true;
    } else {
        state.checkable = it->property("accessibleCheckable").toBool();
        state.checked = state.checkable && it->property("accessibleChecked").toBool();
    }
    return state;
}

void* AccessibleItem::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
    if (type == QAccessible::TextInterface && kind_ == Kind::secret)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleObject::interface_cast(type);
}

QStringList AccessibleItem::actionNames() const {
    QStringList names;
    if (kind_ == Kind::control && item()->isEnabled()) names << pressAction();
    if (state().focusable) names << setFocusAction();
    return names;
}

void AccessibleItem::doAction(const QString& name) {
    if (!item()->isEnabled()) return;
    if (name == setFocusAction()) {
        item()->forceActiveFocus(Qt::OtherFocusReason);
    } else if (name == pressAction() && kind_ == Kind::control) {
        QMetaObject::invokeMethod(item(), "accessiblePress");
    }
}

void AccessibleItem::selection(int index, int* start, int* end) const {
    *start = *end = 0;
    if (index != 0 || selectionCount() == 0) return;
    *start = item()->property("selectionStart").toInt();
    *end = item()->property("selectionEnd").toInt();
}

int AccessibleItem::selectionCount() const {
    return item()->property("selectionStart").toInt() != item()->property("selectionEnd").toInt() ? 1 : 0;
}

int AccessibleItem::cursorPosition() const { return item()->property("cursorPosition").toInt(); }

void AccessibleItem::setCursorPosition(int position) { item()->setProperty("cursorPosition", position); }

QString AccessibleItem::text(int start, int end) const { return shownText().mid(start, end - start); }

int AccessibleItem::characterCount() const { return int(shownText().size()); }

QString AccessibleItem::attributes(int offset, int* start, int* end) const {
    *start = *end = offset;
    return {};
}

}  // namespace relayden
