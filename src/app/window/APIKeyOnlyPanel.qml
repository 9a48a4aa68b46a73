import QtQuick
import QtQuick.Layouts
import Relayden.Views
import Relayden.App

// The guided area while no key is configured.
GlassPanel {
    id: panel

    required property RelaydenAppModel model

    objectName: "apiKeyOnlyPanel"

    ColumnLayout {
        width: parent.width
        spacing: 18

        RowLayout {
            spacing: 8
            KeyGlyph { color: Theme.primaryText; Layout.preferredWidth: 18; Layout.preferredHeight: 18; scale: 0.75 }
            Text {
                Assistive.kind: Assistive.Label
                Assistive.name: text
                text: ShellTexts.addKeyTitle
                color: Theme.primaryText
                font.pixelSize: Theme.title3Size
                font.weight: Font.DemiBold
            }
        }
        Text {
            Layout.fillWidth: true
            Assistive.kind: Assistive.Label
            Assistive.name: text
            text: ShellTexts.addKeyExplanation
            color: Theme.secondaryText
            font.pixelSize: Theme.bodySize
            wrapMode: Text.Wrap
        }
        // Why a key saved before could not be read.
        Text {
            objectName: "keyringNotice"
            Layout.fillWidth: true
            visible: text !== ""
            text: panel.model.keyringNotice
            color: Theme.orange
            font.pixelSize: Theme.bodySize
            wrapMode: Text.Wrap
            Assistive.kind: Assistive.Label
            Assistive.name: text
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            KeyField {
                id: field
                Layout.fillWidth: true
            }
            PillActionButton {
                objectName: "saveKeyButton"
                title: "Save Key"
                enabled: KeyEntry.isAcceptable(field.text)
                onAction: {
                    if (KeyEntry.save(panel.model, field.text)) {
                        field.clear()
                        field.focus = false
                    }
                }
            }
        }
    }

    Component.onCompleted: field.forceActiveFocus()
}
