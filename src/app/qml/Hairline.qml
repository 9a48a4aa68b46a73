import QtQuick
import Relayden.Views

// The thin outline laid over a tile, on top of its background.
Rectangle {
    property real strokeOpacity: 1.0

    anchors.fill: parent
    color: "transparent"
    antialiasing: true
    border.width: 0.5
    border.color: Theme.withAlpha(Theme.separator, strokeOpacity)
}
