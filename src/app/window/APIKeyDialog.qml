import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Relayden.Views
import Relayden.App

// The modal dialog for entering or replacing the key; made afresh for every showing. Its
// title names it for a screen reader; the window draws its own title row.
Dialog {
    id: dialog

    required property RelaydenAppModel model
    signal dismissed()

    objectName: "apiKeyDialog"
    title: "API Key"
    header: null
    footer: null
    modal: true
    focus: true
    width: 420
    padding: 22
    anchors.centerIn: Overlay.overlay
    closePolicy: Popup.CloseOnEscape
    onClosed: dismissed()

    readonly property bool keyConfigured: model.canStartServer

    function save() {
        if (KeyEntry.save(dialog.model, field.text)) {
            field.clear()
            dialog.close()
        }
    }

    background: Rectangle {
        radius: 12
        color: Theme.windowBackground
        border.color: Theme.separator
    }

    // Its ids make the content immediate rather than deferred, which costs nothing here:
    // the style gives a dialog no content of its own to replace.
    contentItem: ColumnLayout { // qmllint disable deferred-property-id
        spacing: 16

        RowLayout {
            spacing: 10
            KeyGlyph { color: Theme.accent; scale: 0.8 }
            Text {
                Assistive.kind: Assistive.Label
                Assistive.name: text
                text: dialog.title
                color: Theme.primaryText
                font.pixelSize: Theme.title3Size
                font.weight: Font.DemiBold
            }
            Item { Layout.fillWidth: true }
        }
        Text {
            Assistive.kind: Assistive.Label
            Assistive.name: text
            Layout.fillWidth: true
            text: dialog.keyConfigured ? ShellTexts.replaceKeyPrompt : ShellTexts.enterKeyPrompt
            color: Theme.secondaryText
            font.pixelSize: Theme.bodySize
            wrapMode: Text.Wrap
        }
        KeyField {
            id: field
            Layout.fillWidth: true
            onAccepted: dialog.save()
        }
        Text {
            Assistive.kind: Assistive.Label
            Assistive.name: text
            Layout.fillWidth: true
            text: ShellTexts.keyStorageNote
            color: Theme.secondaryText
            font.pixelSize: Theme.captionSize
            wrapMode: Text.Wrap
        }
        RowLayout {
            Item { Layout.fillWidth: true }
            PillActionButton {
                objectName: "cancelKeyButton"
                title: "Cancel"
                onAction: dialog.close()
            }
            PillActionButton {
                objectName: "saveDialogKeyButton"
                title: dialog.keyConfigured ? "Replace Key" : "Save Key"
                enabled: KeyEntry.isAcceptable(field.text)
                onAction: dialog.save()
            }
        }
    }

    // Focus on the next turn, once the popup is on screen. (Qt.callLater is a method;
    // the linter of Qt 6.4 cannot tell.)
    onOpened: Qt.callLater(() => field.forceActiveFocus()) // qmllint disable type
}
