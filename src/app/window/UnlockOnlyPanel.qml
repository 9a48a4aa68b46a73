import QtQuick
import QtQuick.Layouts
import Relayden.Views
import Relayden.App

// The guided area while the saved key waits for the keyring to be unlocked, or for a
// keyring that is not there yet (or does not answer): then it says so, and offers no unlock.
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
                objectName: "unlockTitle"
                text: panel.model.waitingForKeyring ? ShellTexts.waitingTitle : ShellTexts.unlockTitle
                Assistive.kind: Assistive.Label
                Assistive.name: text
                color: Theme.primaryText
                font.pixelSize: Theme.title3Size
                font.weight: Font.DemiBold
            }
            Text {
                Layout.fillWidth: true
                text: panel.model.waitingForKeyring ? panel.model.keyringNotice : ShellTexts.unlockExplanation
                Assistive.kind: Assistive.Label
                Assistive.name: text
                color: Theme.secondaryText
                font.pixelSize: Theme.bodySize
                wrapMode: Text.Wrap
            }
        }
        PillActionButton {
            objectName: "unlockKeyButton"
            title: "Unlock Key"
            visible: !panel.model.waitingForKeyring
            // Outside this handler: the key's answer changes the view. (Qt.callLater is a
            // method; the linter of Qt 6.4 cannot tell.)
            onAction: Qt.callLater(() => panel.model.startServer(true, true)) // qmllint disable type
        }
    }
}
