import QtQuick
import QtQuick.Layouts
import Relayden.Views
import Relayden.App

// A dot in the tone's colour and a short label.
Rectangle {
    id: pill

    property int tone: WindowState.Muted
    property string text
    property string accessibleName: text

    Assistive.kind: Assistive.Label
    Assistive.name: accessibleName

    implicitWidth: row.implicitWidth + 20
    implicitHeight: row.implicitHeight + 12
    radius: 6
    color: Theme.controlBackground

    RowLayout {
        id: row
        anchors.centerIn: parent
        spacing: 6
        Rectangle {
            width: 8
            height: 8
            radius: 4
            color: pill.tone === WindowState.Ok ? Theme.green
                 : pill.tone === WindowState.Warning ? Theme.orange : Theme.secondaryText
        }
        Text {
            text: pill.text
            color: Theme.primaryText
            font.pixelSize: Theme.calloutSize
            font.weight: Font.Medium
        }
    }
}
