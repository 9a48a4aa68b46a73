/*
 * Gives each Qt Quick item whose QML sets an Assistive kind other than None an accessible leaf
 * built from the item and its Assistive traits. The factory picks the items. The interface then
 * answers parent, rect, role and state from the live item on every call, and acts through
 * Assistive's signal or through focus. For a secret it reads the field's text and cursor through
 * input-method queries and writes through input-method events, masking every text it returns.
 */
#include "app/qml/AccessibleItem.h"

#include "app/qml/AccessibleSecretFilter.h"

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>

namespace relayden {

namespace {

QAccessibleInterface* makeAccessibleItem(const QString&, QObject* object) {
    auto* item = qobject_cast<QQuickItem*>(object);
    Assistive* traits = item ? Assistive::of(item) : nullptr;
    // Items that are not Qt Quick items, have no Assistive, or are None get nullptr, leaving them
    // to Qt Quick's own interface.
    if (!traits || traits->kind() == Assistive::None) return nullptr;
    return new AccessibleItem(item, traits->kind());
}

}  // namespace

AccessibleItem::AccessibleItem(QQuickItem* item, Assistive::Kind kind) : QAccessibleObject(item), kind_(kind) {}

// Once per process: the factory and the secret filter are installed together, never one without
// the other.
void AccessibleItem::install() {
    static const bool installed = [] {
        QAccessible::installFactory(&makeAccessibleItem);
        AccessibleSecretFilter::install();
        return true;
    }();
    (void)installed;
}

// Keeps the length, so positions still line up: "abc" becomes three bullets.
QString AccessibleItem::masked(const QString& text) { return QString(text.size(), QChar(0x25CF)); }

QQuickItem* AccessibleItem::item() const { return static_cast<QQuickItem*>(object()); }

Assistive* AccessibleItem::traits() const { return Assistive::of(item()); }

QWindow* AccessibleItem::window() const { return item()->window(); }

// The nearest ancestor in the accessible tree: one its own parent counts as a child
// (an item Qt Quick leaves out is passed over), or the window at the scene's root.
QAccessibleInterface* AccessibleItem::parent() const {
    QQuickWindow* scene = item()->window();
    for (QQuickItem* above = item()->parentItem(); above; above = above->parentItem()) {
        if (scene && above == scene->contentItem()) return QAccessible::queryAccessibleInterface(scene);
        QAccessibleInterface* candidate = QAccessible::queryAccessibleInterface(above);
        // An ancestor with no interface is passed over.
        if (!candidate) continue;
        QAccessibleInterface* grandparent = candidate->parent();
        // An interface its own parent does not list is not in the tree, so the walk goes on
        // upward.
        if (grandparent && grandparent->indexOfChild(candidate) >= 0) return candidate;
    }
    return nullptr;
}

// A secret's text as its field tells an input method, which every text field answers.
QString AccessibleItem::fieldText() const { return item()->inputMethodQuery(Qt::ImSurroundingText).toString(); }

QString AccessibleItem::text(QAccessible::Text type) const {
    const Assistive* declared = traits();
    switch (type) {
        case QAccessible::Name: return declared ? declared->name() : QString();
        case QAccessible::Description: return declared ? declared->description() : QString();
        // Only a secret has a value, and it is masked. Other kinds report none.
        case QAccessible::Value: return kind_ == Assistive::Secret ? masked(fieldText()) : QString();
        default: return {};
    }
}

// Typed text goes in as an input method's would, replacing the field's text.
void AccessibleItem::setText(QAccessible::Text type, const QString& text) {
    if (kind_ != Assistive::Secret || type != QAccessible::Value) return;
    QInputMethodEvent replace;
    // The replacement starts cursorPosition before the cursor, which is position 0, and spans the
    // whole text. With the cursor at 3 and 5 characters, the commit replaces characters 0 to 5.
    replace.setCommitString(text, -cursorPosition(), characterCount());
    QCoreApplication::sendEvent(item(), &replace);
}

QRect AccessibleItem::rect() const {
    QQuickItem* it = item();
    // Without a window, or when hidden, the rect is empty.
    if (!it->window() || !it->isVisible()) return {};
    const QPointF topLeft = it->mapToScene(QPointF(0, 0));
    return QRect(it->window()->mapToGlobal(topLeft.toPoint()), QSize(int(it->width()), int(it->height())));
}

// Whether some of the item lies inside the window and every clipping ancestor (the
// scrolled view above all): a row scrolled out of the view is not on screen.
bool AccessibleItem::seen() const {
    QQuickItem* it = item();
    QQuickWindow* scene = it->window();
    if (!scene) return false;
    QRectF shown = it->mapRectToScene(QRectF(0, 0, it->width(), it->height()));
    // First clipped to the window itself.
    shown &= QRectF(QPointF(0, 0), scene->size());
    // The walk stops as soon as nothing is left showing.
    for (QQuickItem* above = it->parentItem(); above && !shown.isEmpty(); above = above->parentItem()) {
        // Only ancestors that clip narrow the visible part.
        if (above->clip()) shown &= above->mapRectToScene(QRectF(0, 0, above->width(), above->height()));
    }
    return !shown.isEmpty();
}

QAccessible::Role AccessibleItem::role() const {
    switch (kind_) {
        case Assistive::Secret: return QAccessible::EditableText;
        case Assistive::Label: return QAccessible::StaticText;
        default: return QAccessible::Button;
    }
}

QAccessible::State AccessibleItem::state() const {
    QQuickItem* it = item();
    QAccessible::State state;
    // offscreen is only worked out for items that are otherwise visible.
    if (!it->window() || !it->window()->isVisible() || !it->isVisible() || qFuzzyIsNull(it->opacity())) {
        state.invisible = true;
    } else if (!seen()) {
        state.offscreen = true;
    }
    state.disabled = !it->isEnabled();
    switch (kind_) {
        case Assistive::Secret:
            state.focusable = it->isEnabled();
            state.passwordEdit = true;
            state.editable = true;
            state.selectableText = true;
            break;
        case Assistive::Control:
            if (const Assistive* declared = traits()) {
                state.checkable = declared->checkable();
                // An item is reported checked only when it is checkable.
                state.checked = declared->checkable() && declared->checked();
            }
            // A control takes focus only when it is enabled and in the tab chain.
            state.focusable = it->isEnabled() && it->activeFocusOnTab();
            break;
        default:
            break;
    }
    // Focus counts only on an item reported focusable.
    state.focused = state.focusable && it->hasActiveFocus();
    return state;
}

void* AccessibleItem::interface_cast(QAccessible::InterfaceType type) {
    // Every kind offers actions. Only a secret offers the text interface.
    if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
    if (type == QAccessible::TextInterface && kind_ == Assistive::Secret)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleObject::interface_cast(type);
}

QStringList AccessibleItem::actionNames() const {
    QStringList names;
    if (kind_ == Assistive::Control && item()->isEnabled()) names << pressAction();
    // Both name lists follow the same rules doAction checks, so a listed action is one that will
    // run.
    if (state().focusable) names << setFocusAction();
    return names;
}

void AccessibleItem::doAction(const QString& name) {
    // A disabled item ignores every action.
    if (!item()->isEnabled()) return;
    if (name == setFocusAction() && state().focusable) {
        item()->forceActiveFocus(Qt::OtherFocusReason);
    } else if (name == pressAction() && kind_ == Assistive::Control) {
        // The press goes out as Assistive's pressAction signal for the QML to handle.
        if (Assistive* declared = traits()) Q_EMIT declared->pressAction();
    }
}

void AccessibleItem::selection(int index, int* start, int* end) const {
    *start = *end = 0;
    // The field has at most one selection, index 0.
    if (index != 0 || selectionCount() == 0) return;
    const int cursor = cursorPosition();
    const int anchor = item()->inputMethodQuery(Qt::ImAnchorPosition).toInt();
    *start = std::min(cursor, anchor);
    *end = std::max(cursor, anchor);
}

int AccessibleItem::selectionCount() const {
    // A selection exists whenever the anchor and the cursor differ.
    return item()->inputMethodQuery(Qt::ImAnchorPosition).toInt() != cursorPosition() ? 1 : 0;
}

int AccessibleItem::cursorPosition() const { return item()->inputMethodQuery(Qt::ImCursorPosition).toInt(); }

// The cursor moves as an input method moves it: a selection of nothing at the position.
void AccessibleItem::setCursorPosition(int position) {
    QInputMethodEvent move(QString(), {{QInputMethodEvent::Selection, position, 0}});
    QCoreApplication::sendEvent(item(), &move);
}

// Cut from the masked text, so start 1 to end 3 gives two bullets.
QString AccessibleItem::text(int start, int end) const { return masked(fieldText()).mid(start, end - start); }

int AccessibleItem::characterCount() const { return int(fieldText().size()); }

QString AccessibleItem::attributes(int offset, int* start, int* end) const {
    *start = *end = offset;
    return {};
}

}  // namespace relayden
