import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Relayden.Views

// The warning strip over the window's content. It never dismisses itself: each
// press of its close button asks the owner once.
Item {
    id: banner

    property string title
    property string message
    signal dismiss()

    implicitWidth: 480
    implicitHeight: row.implicitHeight + 24

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: Theme.controlBackground
        Hairline { radius: 8; strokeOpacity: 1.0 }
    }

    RowLayout {
        id: row
        x: 12
        y: 12
        width: banner.width - 24
        spacing: 10

        Rectangle {
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 22
            Layout.preferredHeight: 22
            radius: 6
            color: Theme.withAlpha(Theme.orange, 0.12)
            Glyph {
                anchors.centerIn: parent
                width: 15
                height: 15
                name: "exclamationmark.triangle.fill"
                color: Theme.orange
                knockoutColor: Theme.controlBackground
            }
        }

        ColumnLayout {
            Layout.alignment: Qt.AlignTop
            Layout.fillWidth: true
            spacing: 2
            Text {
                objectName: "bannerTitle"
                Layout.fillWidth: true
                Assistive.kind: Assistive.Label
                Assistive.name: text
                text: banner.title
                wrapMode: Text.Wrap
                color: Theme.primaryText
                font.pixelSize: Theme.calloutSize
                font.weight: Font.DemiBold
            }
            TextEdit {
                objectName: "bannerMessage"
                Layout.fillWidth: true
                Assistive.kind: Assistive.Label
                Assistive.name: text
                text: banner.message
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                color: Theme.secondaryText
                selectionColor: Theme.accent
                font.pixelSize: Theme.calloutSize
            }
        }

        AccessibleControl {
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 22
            Layout.preferredHeight: 22
            Layout.leftMargin: 12 - row.spacing

            objectName: "bannerDismiss"
            accessibleName: "Dismiss"
            focusRadius: 6
            onActivated: banner.dismiss()
            ToolTip.text: "Dismiss"
            ToolTip.visible: closeArea.containsMouse
            ToolTip.delay: 600

            Glyph {
                anchors.centerIn: parent
                width: 11
                height: 11
                name: "xmark"
                color: Theme.secondaryText
            }
            MouseArea {
                id: closeArea
                anchors.fill: parent
                hoverEnabled: true
                onClicked: banner.dismiss()
            }
        }
    }
}
