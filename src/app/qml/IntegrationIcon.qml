import QtQuick
import QtQuick.Controls
import Relayden.Views

// The agent's icon on a tile, the terminal glyph when it has none, and a green
// badge once the agent is set up.
Item {
    id: icon

    property string integrationID
    property bool installed: false

    readonly property string imageSource: ViewSupport.agentIconSource(integrationID, Theme.darkMode)
    readonly property bool showsImage: imageSource !== "" && picture.loaded

    width: 30
    height: 30
    implicitWidth: 30
    implicitHeight: 30

    ToolTip.text: ViewSupport.displayName(integrationID)
    ToolTip.visible: hover.hovered
    ToolTip.delay: 600
    HoverHandler { id: hover }

    Rectangle {
        anchors.fill: parent
        radius: 6
        color: Theme.textBackground
        Hairline { radius: 6; strokeOpacity: 1.0 }
    }

    AgentIconImage {
        id: picture
        objectName: "agentImage"
        x: 4
        y: 4
        width: 22
        height: 22
        visible: icon.showsImage
        source: icon.imageSource
        Accessible.ignored: true
    }

    Glyph {
        objectName: "terminalGlyph"
        visible: !icon.showsImage
        width: 17
        height: 17
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.rightMargin: 6
        anchors.bottomMargin: 6
        name: "terminal"
        color: Theme.secondaryText
    }

    Item {
        objectName: "installedBadge"
        visible: icon.installed
        width: 13
        height: 13
        x: icon.width - width + 4
        y: icon.height - height + 4
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: Theme.textBackground
        }
        Glyph {
            anchors.fill: parent
            name: "checkmark.circle.fill"
            color: Theme.green
            knockoutColor: Theme.textBackground
        }
    }
}
