import QtQuick
import QtQuick.Layouts
import Relayden.Views

// A fixed notice for a build packaged without the agent bridge.
Item {
    id: panel

    implicitWidth: 480
    implicitHeight: row.implicitHeight + 24

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: Theme.withAlpha(Theme.orange, 0.1)
        border.width: 1
        border.color: Theme.withAlpha(Theme.orange, 0.35)
        antialiasing: true
    }

    RowLayout {
        id: row
        x: 12
        y: 12
        width: panel.width - 24
        spacing: 10

        Glyph {
            Layout.preferredWidth: 18
            Layout.preferredHeight: 18
            name: "network"
            color: Theme.orange
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                Layout.fillWidth: true
                text: "SDK bridge missing"
                color: Theme.primaryText
                font.pixelSize: Theme.calloutSize
                font.weight: Font.DemiBold
            }
            Text {
                Layout.fillWidth: true
                text: "This build was packaged without the local SDK bridge script or runtime dependencies."
                wrapMode: Text.Wrap
                color: Theme.secondaryText
                font.pixelSize: Theme.calloutSize
            }
        }
    }
}
