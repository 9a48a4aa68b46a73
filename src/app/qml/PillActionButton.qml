import QtQuick
import Relayden.Views

// The capsule action button. Disable it the usual way (enabled: false, or a
// disabled parent): it then neither reacts nor highlights.
AccessibleControl {
    id: pill

    property string title
    property bool isHovering: false
    signal action()

    // What the button acts on, for assistive technology ("Install OpenCode").
    accessibleName: title
    focusRadius: height / 2
    onActivated: pill.action()

    // The state's target; the drawn background eases toward it.
    readonly property real backgroundOpacity: !enabled ? 0.075 : (isHovering ? 0.12 : 0.08)
    property real shownBackgroundOpacity: backgroundOpacity
    Behavior on shownBackgroundOpacity {
        NumberAnimation { duration: Theme.shortAnimation; easing.type: Easing.OutQuad }
    }

    implicitWidth: label.implicitWidth + 28
    implicitHeight: Math.max(30, label.implicitHeight + 8)
    opacity: enabled ? 1.0 : 0.88
    onEnabledChanged: if (!enabled) isHovering = false

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        antialiasing: true
        color: Theme.withAlpha(Theme.primaryText, pill.shownBackgroundOpacity)
    }

    Text {
        id: label
        anchors.centerIn: parent
        width: Math.min(implicitWidth, pill.width - 28)
        text: pill.title
        maximumLineCount: 1
        elide: Text.ElideRight
        color: pill.enabled ? Theme.primaryText : Theme.withAlpha(Theme.secondaryText, 0.86)
        font.pixelSize: Theme.bodySize
    }

    MouseArea {
        anchors.fill: parent
        enabled: pill.enabled
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        // The capsule, not its bounding box, takes the pointer.
        containmentMask: QtObject {
            function contains(point: point): bool {
                var r = pill.height / 2
                var cx = Math.min(Math.max(point.x, r), pill.width - r)
                var dx = point.x - cx, dy = point.y - r
                return dx * dx + dy * dy <= r * r
            }
        }
        onEntered: pill.isHovering = true
        onExited: pill.isHovering = false
        onClicked: pill.accessiblePress()
    }
}
