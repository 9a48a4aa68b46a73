import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Relayden.Views
import Relayden.App

// The window's content: header, notice banner, and the one guided panel the key state calls for.
Item {
    id: view

    required property RelaydenAppModel model
    property bool showingAPIKeyDialog: false

    readonly property bool keyConfigured: model.canStartServer
    readonly property bool keyLocked: model.needsKeychainPermission
    readonly property int panel: WindowState.guidedPanel(keyConfigured, keyLocked)

    objectName: "contentView"

    // Showing the content starts a stopped server, never with a keyring prompt.
    Component.onCompleted: view.model.startServerIfReady()

    // The keyboard's focus stays in sight: Tab to a row below the fold scrolls to it.
    function scrollIntoView(item) {
        let inside = item
        while (inside && inside !== guided) inside = inside.parent
        if (!inside) return
        const flick = scroll.contentItem
        const top = item.mapToItem(guided, 0, 0).y + guided.y - 12
        const bottom = top + item.height + 24
        if (top < flick.contentY) {
            flick.contentY = Math.max(0, top)
        } else if (bottom > flick.contentY + flick.height) {
            flick.contentY = Math.min(Math.max(0, flick.contentHeight - flick.height), bottom - flick.height)
        }
    }
    Connections {
        target: view.Window.window
        function onActiveFocusItemChanged() {
            const item = view.Window.activeFocusItem
            if (item) view.scrollIntoView(item)
        }
    }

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

            UsageSummaryHeader { activity: view.model.apiActivity }
            Item { Layout.fillWidth: true }
            MenuBarModeToggle {
                isOn: view.model.menuBarOnly
                onToggled: (value) => view.model.setMenuBarOnly(value)
            }
            RowLayout {
                spacing: 6
                StatusPill {
                    objectName: "keyPill"
                    accessibleName: "API key: " + text
                    text: WindowState.keyStatusLabel(view.keyConfigured, view.keyLocked, view.model.waitingForKeyring)
                    tone: WindowState.keyTone(view.keyConfigured, view.keyLocked)
                }
                StatusPill {
                    objectName: "serverPill"
                    text: WindowState.serverStatusLabel(view.model.isRunning)
                    tone: WindowState.serverTone(view.model.isRunning, view.keyLocked)
                }
            }
            APIKeyHeaderButton {
                health: view.model.keyHealth
                healthText: view.model.keyHealthText
                onAction: view.showingAPIKeyDialog = true
            }
        }

        AppNoticeBanner {
            objectName: "noticeBanner"
            visible: view.model.hasLastError
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 14
            title: WindowState.bannerTitle(view.model.statusText)
            message: view.model.lastError
            onDismiss: view.model.dismissError()
        }

        ScrollView {
            id: scroll
            objectName: "contentScroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            // The guided content padded 24 on every edge, the bottom included.
            contentHeight: guided.implicitHeight + 48
            // A bar whenever some content is out of sight, not only while scrolling.
            ScrollBar.vertical.policy: contentHeight > availableHeight ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff

            ColumnLayout {
                id: guided
                x: 24
                y: 24
                width: scroll.availableWidth - 48
                spacing: 16

                Loader {
                    Layout.fillWidth: true
                    sourceComponent: view.panel === WindowState.KeyEntry ? keyEntryPanel
                                   : view.panel === WindowState.Unlock ? unlockPanel : readyLayout
                }
            }
        }
    }

    Component {
        id: keyEntryPanel
        APIKeyOnlyPanel { model: view.model }
    }
    Component {
        id: unlockPanel
        UnlockOnlyPanel { model: view.model }
    }
    Component {
        id: readyLayout
        ColumnLayout {
            objectName: "readyLayout"
            spacing: 16
            EndpointPanel { Layout.fillWidth: true; model: view.model }
            AvailableModelsPanel { Layout.fillWidth: true }
            SimpleIntegrationsPanel { Layout.fillWidth: true; model: view.model }
        }
    }

    Loader {
        active: view.showingAPIKeyDialog
        sourceComponent: APIKeyDialog {
            model: view.model
            onDismissed: view.showingAPIKeyDialog = false
            Component.onCompleted: open()
        }
    }
}
