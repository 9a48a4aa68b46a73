import QtQuick
import QtQuick.Controls
import Relayden.Views

// Copies its value and confirms with a green check mark until the confirmation
// time has passed since the latest copy.
AccessibleControl {
    id: control

    property string value
    // What is copied, for assistive technology ("Chat address").
    property string subject
    property bool copied: false
    property int copyGeneration: 0
    readonly property string toolTipText: copied ? "Copied" : "Copy"

    implicitWidth: 24
    implicitHeight: 24
    focusRadius: 6
    accessibleName: toolTipText + " " + subject
    onActivated: control.copy()
    ToolTip.text: toolTipText
    ToolTip.visible: area.containsMouse
    ToolTip.delay: 600

    function copy() {
        ViewSupport.copyText(value)
        copied = true
        copyGeneration += 1
        var generation = copyGeneration
        // An earlier copy's reset finds a newer generation and leaves the check mark.
        ViewSupport.schedule(ViewSupport.copyConfirmationMs, control, function () {
            if (control.copyGeneration === generation)
                control.copied = false
        })
    }

    Glyph {
        objectName: "copiedGlyph"
        visible: control.copied
        anchors.centerIn: parent
        width: 17
        height: 17
        name: "checkmark.circle.fill"
        color: Theme.green
        knockoutColor: "white"
    }
    Glyph {
        objectName: "copyGlyph"
        visible: !control.copied
        anchors.centerIn: parent
        width: 16
        height: 16
        name: "copy"
        strokeWidth: 1.8
        color: Theme.secondaryText
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: control.accessiblePress()
    }
}
