import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Relayden.Views
import Relayden.Shell

// The window's content: header, notice banner, and the one guided panel the key state calls for.
Item {
    id: content

    required property var model
    property bool showingAPIKeyDialog: false

    readonly property bool keyConfigured: model.canStartServer
    readonly property bool keyLocked: model.needsKeychainPermission
    readonly property int panel: WindowState.guidedPanel(keyConfigured, keyLocked)

    objectName: "contentView"

    // Showing the content starts a stopped server, never with a keyring prompt.
    Component.onCompleted: content.model.startServerIfReady()

    Rectangle {
        anchors.fill: parent
        color: Theme.windowBackground
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 12
            Layout.bottomMargin: 8
            spacing: 12

            UsageSummaryHeader { activity: content.model.apiActivity }
            Item { Layout.fillWidth: true }
            MenuBarModeToggle {
                isOn: content.model.menuBarOnly
                onToggled: (value) => content.model.setMenuBarOnly(value)
            }
            RowLayout {
                spacing: 6
                StatusPill {
                    objectName: "keyPill"
                    text: WindowState.keyStatusLabel(content.keyConfigured, content.keyLocked)
                    tone: WindowState.keyTone(content.keyConfigured, content.keyLocked)
                }
                StatusPill {
                    objectName: "serverPill"
                    text: WindowState.serverStatusLabel(content.model.isRunning)
                    tone: WindowState.serverTone(content.model.isRunning, content.keyLocked)
                }
            }
            APIKeyHeaderButton {
                buttonState: WindowState.keyButton(content.model.isCheckingSDK, content.keyConfigured, content.keyLocked,
                                                   content.model.sdkCheckStatus === 1, content.model.sdkCheckStatus === 2)
                onAction: content.showingAPIKeyDialog = true
            }
        }

        AppNoticeBanner {
            objectName: "noticeBanner"
            visible: content.model.hasLastError
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 14
            title: WindowState.bannerTitle(content.model.statusText)
            message: content.model.lastError
            onDismiss: content.model.dismissError()
        }

        ScrollView {
            id: scroll
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            ScrollBar.vertical.policy: ScrollBar.AsNeeded

            ColumnLayout {
                x: 24
                y: 24
                width: scroll.availableWidth - 48
                spacing: 16

                Loader {
                    Layout.fillWidth: true
                    sourceComponent: content.panel === WindowState.KeyEntry ? keyEntryPanel
                                   : content.panel === WindowState.Unlock ? unlockPanel : readyLayout
                }
                Item { Layout.preferredHeight: 8 }
            }
        }
    }

    Component {
        id: keyEntryPanel
        APIKeyOnlyPanel { model: content.model }
    }
    Component {
        id: unlockPanel
        UnlockOnlyPanel { model: content.model }
    }
    Component {
        id: readyLayout
        ColumnLayout {
            objectName: "readyLayout"
            spacing: 16
            EndpointPanel { Layout.fillWidth: true; model: content.model }
            AvailableModelsPanel { Layout.fillWidth: true }
            SimpleIntegrationsPanel { Layout.fillWidth: true; model: content.model }
        }
    }

    Loader {
        active: content.showingAPIKeyDialog
        sourceComponent: APIKeyDialog {
            model: content.model
            onDismissed: content.showingAPIKeyDialog = false
            Component.onCompleted: open()
        }
    }
}
