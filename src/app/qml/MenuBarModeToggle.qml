import QtQuick
import QtQuick.Controls
import Relayden.Views

// Switches tray-only mode. It shows isOn and asks for the other value; the
// caller binds isOn to the model, so it moves only when the model changed.
AccessibleControl {
    id: toggle

    property bool isOn: false
    signal toggled(bool value)

    readonly property string accessibleValue: isOn ? "on" : "off"

    implicitWidth: row.implicitWidth + 16
    implicitHeight: row.implicitHeight + 10

    accessibleName: "Run as a system tray app"
    accessibleDescription: accessibleValue
    accessibleCheckable: true
    accessibleChecked: isOn
    onActivated: toggle.toggled(!toggle.isOn)
    ToolTip.text: "Run as a system tray app"
    ToolTip.visible: area.containsMouse
    ToolTip.delay: 600

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: Theme.withAlpha(Theme.controlBackground, 0.72)
        Hairline { radius: 8; strokeOpacity: 0.7 }
    }

    Row {
        id: row
        x: 8
        y: 5
        spacing: 6
        Glyph {
            anchors.verticalCenter: parent.verticalCenter
            width: 15
            height: 15
            name: "menubar.rectangle"
            color: toggle.isOn ? Theme.accent : Theme.secondaryText
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "Tray"
            color: Theme.secondaryText
            font.pixelSize: Theme.captionSize
            font.weight: Font.DemiBold
        }
        MenuBarSwitch {
            objectName: "menuBarSwitch"
            anchors.verticalCenter: parent.verticalCenter
            isOn: toggle.isOn
        }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: toggle.accessiblePress()
    }
}
