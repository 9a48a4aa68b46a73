/*
 * Sits in Qt's accessibility update-handler chain. install records the handler it displaced,
 * filter swaps text events from password fields for masked copies, and handOn passes the result to
 * the displaced handler or, when there was none, to Qt's own delivery. A masked copy stands in for
 * the original only for that onward call. Every other event goes on as it came.
 */
#include "app/qml/AccessibleSecretFilter.h"

#include <QAccessible>

#include "app/qml/AccessibleItem.h"

#include <memory>

namespace relayden {

namespace {

// The handler the filter displaced. When null, events go on through updateAccessibility instead.
QAccessible::UpdateHandler next = nullptr;

bool carriesText(QAccessible::Event type) {
    // The only event types that carry a field's text.
    return type == QAccessible::TextInserted || type == QAccessible::TextRemoved || type == QAccessible::TextUpdated ||
           type == QAccessible::ValueChanged;
}

// Only a text event's accessible is asked: others come from items being torn
// down too, whose interface cannot answer then.
bool fromSecret(QAccessibleEvent* event) {
    if (!carriesText(event->type())) return false;
    QAccessibleInterface* iface = event->accessibleInterface();
    // isValid is checked before state, which an interface being torn down cannot answer.
    return iface && iface->isValid() && iface->state().passwordEdit;
}

// The same event with its text masked, or none when it carries no text.
std::unique_ptr<QAccessibleEvent> maskedCopy(QAccessibleEvent* event) {
    QAccessibleInterface* iface = event->accessibleInterface();
    // The three text events share this base, so the cursor is copied once after the switch.
    std::unique_ptr<QAccessibleTextCursorEvent> copy;
    switch (event->type()) {
        case QAccessible::TextInserted: {
            auto* e = static_cast<QAccessibleTextInsertEvent*>(event);
            copy = std::make_unique<QAccessibleTextInsertEvent>(iface, e->changePosition(),
                                                                AccessibleItem::masked(e->textInserted()));
            break;
        }
        case QAccessible::TextRemoved: {
            auto* e = static_cast<QAccessibleTextRemoveEvent*>(event);
            copy = std::make_unique<QAccessibleTextRemoveEvent>(iface, e->changePosition(),
                                                                AccessibleItem::masked(e->textRemoved()));
            break;
        }
        case QAccessible::TextUpdated: {
            auto* e = static_cast<QAccessibleTextUpdateEvent*>(event);
            copy = std::make_unique<QAccessibleTextUpdateEvent>(iface, e->changePosition(),
                                                                AccessibleItem::masked(e->textRemoved()),
                                                                AccessibleItem::masked(e->textInserted()));
            break;
        }
        case QAccessible::ValueChanged: {
            const QVariant value = static_cast<QAccessibleValueChangeEvent*>(event)->value();
            // A value that is not a string gets no copy, so the original event goes on.
            if (value.typeId() != QMetaType::QString) return nullptr;
            // Returned at once: a value change is not a cursor event, so it takes no cursor copy.
            return std::make_unique<QAccessibleValueChangeEvent>(iface, AccessibleItem::masked(value.toString()));
        }
        default:
            return nullptr;
    }
    copy->setCursorPosition(static_cast<QAccessibleTextCursorEvent*>(event)->cursorPosition());
    return copy;
}

}  // namespace

void AccessibleSecretFilter::install() {
    QAccessible::UpdateHandler current = QAccessible::installUpdateHandler(&filter);
    // Installing again returns the filter itself. Keeping the earlier next stops the filter from
    // handing events to itself forever.
    if (current != &filter) next = current;
}

void AccessibleSecretFilter::filter(QAccessibleEvent* event) {
    // The masked copy lives only until handOn returns.
    std::unique_ptr<QAccessibleEvent> copy = fromSecret(event) ? maskedCopy(event) : nullptr;
    handOn(copy ? copy.get() : event);
}

// Qt offers no public way to the platform but through updateAccessibility, which
// calls the installed handler: the filter steps aside for that one call.
void AccessibleSecretFilter::handOn(QAccessibleEvent* event) {
    if (next) {
        next(event);
        return;
    }
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    // The filter goes back in right away, so the next event passes through it again.
    QAccessible::installUpdateHandler(&filter);
}

}  // namespace relayden
