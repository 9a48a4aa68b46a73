import QtQuick
import QtQuick.Layouts
import Relayden.Views
import Relayden.App

// The guided area while the saved key waits for the keyring to be unlocked.
GlassPanel {
    id: panel

    required property RelaydenAppModel model

    objectName: "unlockOnlyPanel"

    RowLayout {
        width: parent.width
        spacing: 14

        Rectangle {
            width: 42
            height: 42
            radius: 10
            color: Qt.rgba(0.04, 0.52, 1.0, 0.12)
            LockGlyph { anchors.centerIn: parent; color: "#0a84ff"; scale: 1.1 }
        }
        ColumnLayout {
            spacing: 4
            Layout.fillWidth: true
            Text {
                text: ShellTexts.unlockTitle
                color: Theme.primaryText
                font.pixelSize: Theme.title3Size
                font.weight: Font.DemiBold
            }
            Text {
                Layout.fillWidth: true
                text: ShellTexts.unlockExplanation
                color: Theme.secondaryText
                font.pixelSize: Theme.bodySize
                wrapMode: Text.Wrap
            }
        }
        PillActionButton {
            objectName: "unlockKeyButton"
            title: "Unlock Key"
            // Outside this handler: the keyring's prompt keeps the unlock waiting while the view changes.
            onAction: Qt.callLater(() => panel.model.startServer(true, true))
        }
    }
}
