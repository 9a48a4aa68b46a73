import QtQuick
import Relayden.Views

// What every clickable control of ours shares: a named button for assistive
// technology that reports itself disabled when it is, in the Tab chain while
// enabled, pressed with Space or Return, and a focus ring. Its owner draws the
// rest and reacts to activated().
Item {
    id: control

    property string accessibleName
    property string accessibleDescription
    property bool accessibleCheckable: false
    property bool accessibleChecked: false
    property real focusRadius: 8
    signal activated()

    function accessiblePress() {
        if (control.enabled) control.activated()
    }

    // The keyboard's focus here, or, on a disabled control, on the next one.
    function takeFocus() {
        if (control.enabled && control.visible) {
            control.forceActiveFocus(Qt.TabFocusReason)
            return
        }
        const next = control.nextItemInFocusChain(true)
        if (next && next !== control) next.forceActiveFocus(Qt.TabFocusReason)
    }

    // A control that turns disabled under the keyboard passes the focus on instead of
    // dropping it; one disabled with all around it (under a modal dialog) leaves it be.
    function handOnFocus() {
        if (control.parent && !control.parent.enabled) return
        const current = control.Window.activeFocusItem
        if (!current || !current.activeFocusOnTab) control.takeFocus()
    }

    activeFocusOnTab: enabled
    // Qt.callLater is a method; the linter of Qt 6.4 cannot tell.
    onActiveFocusChanged: if (!activeFocus && !enabled) Qt.callLater(control.handOnFocus) // qmllint disable type

    Assistive.kind: Assistive.Control
    Assistive.name: accessibleName
    Assistive.description: accessibleDescription
    Assistive.checkable: accessibleCheckable
    Assistive.checked: accessibleChecked
    Assistive.onPressAction: accessiblePress()
    Keys.onSpacePressed: accessiblePress()
    Keys.onReturnPressed: accessiblePress()
    Keys.onEnterPressed: accessiblePress()

    FocusRing { cornerRadius: control.focusRadius }
}
