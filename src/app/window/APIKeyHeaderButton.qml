import QtQuick
import QtQuick.Controls
import Relayden.Views
import Relayden.App

// The key symbol at the header's end: progress while a check runs, else a colour
// for the key's health. Opens the key dialog. Reachable from the keyboard, unlike
// on the platform the window was first drawn for.
AccessibleControl {
    id: button

    property int buttonState: WindowState.Neutral
    signal action()

    objectName: "apiKeyHeaderButton"
    width: 24
    height: 24
    focusRadius: 6
    accessibleName: "API key"
    onActivated: button.action()
    ToolTip.visible: mouse.containsMouse
    ToolTip.text: "api key"
    ToolTip.delay: 600

    BusyIndicator {
        anchors.centerIn: parent
        visible: button.buttonState === WindowState.Checking
        running: visible
        width: 24
        height: 24
        scale: 0.72
    }
    KeyGlyph {
        anchors.centerIn: parent
        visible: button.buttonState !== WindowState.Checking
        scale: 0.75
        color: button.buttonState === WindowState.Verified ? Theme.green
             : button.buttonState === WindowState.NeedsAttention ? Theme.orange : Theme.secondaryText
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: button.accessiblePress()
    }
}
