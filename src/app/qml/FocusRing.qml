import QtQuick
import Relayden.Views

// The keyboard focus drawn just outside its parent, following the parent's corners.
Rectangle {
    property real cornerRadius: 8

    anchors.fill: parent
    anchors.margins: -3
    radius: cornerRadius + 3
    color: "transparent"
    antialiasing: true
    border.width: 2
    border.color: Theme.accent
    visible: parent.activeFocus
    z: 10
}
