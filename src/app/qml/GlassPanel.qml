import QtQuick
import Relayden.Views

// The frosted container of the key panels: full width, content on the leading edge.
Item {
    id: panel

    default property alias content: holder.data

    implicitWidth: holder.childrenRect.width + 32
    implicitHeight: holder.childrenRect.height + 32

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: Theme.withAlpha(Theme.controlBackground, Theme.darkMode ? 0.55 : 0.65)
        Hairline { radius: 12; strokeOpacity: 0.6 }
    }

    Item {
        id: holder
        x: 16
        y: 16
        width: panel.width - 32
        height: childrenRect.height
    }
}
