import QtQuick
import QtQuick.Controls
import Relayden.Views
import Relayden.App

// The key symbol at the header's end: progress while a check runs, else a colour
// for the key's health, which its tooltip and its description for screen readers
// put in words (checking, verified, or what went wrong). Opens the key dialog, from
// the pointer or from the keyboard: it is in the Tab chain like every control.
AccessibleControl {
    id: button

    property int health: RelaydenAppModel.Unchecked
    property string healthText
    signal action()

    objectName: "apiKeyHeaderButton"
    width: 24
    height: 24
    focusRadius: 6
    accessibleName: "API key"
    accessibleDescription: healthText
    onActivated: button.action()
    ToolTip.visible: mouse.containsMouse
    ToolTip.text: "api key\n" + healthText
    ToolTip.delay: 600

    BusyIndicator {
        anchors.centerIn: parent
        visible: button.health === RelaydenAppModel.Checking
        running: visible
        width: 24
        height: 24
        scale: 0.72
    }
    KeyGlyph {
        anchors.centerIn: parent
        visible: button.health !== RelaydenAppModel.Checking
        scale: 0.75
        color: button.health === RelaydenAppModel.Verified ? Theme.green
             : button.health === RelaydenAppModel.NeedsAttention ? Theme.orange : Theme.secondaryText
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: button.accessiblePress()
    }
}
