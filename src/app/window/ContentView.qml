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

    // The usage figures as drawn: every change of them redraws the window, so they
    // follow the requests a few times a second at most, however fast these come.
    property var shownActivity: null
    property bool usageRefreshDue: false
    Connections {
        target: view.model
        function onApiActivityChanged() {
            if (view.usageRefreshDue) return
            view.usageRefreshDue = true
            ViewSupport.schedule(ViewSupport.usageRefreshMs, view, () => {
                view.usageRefreshDue = false
                view.shownActivity = view.model.apiActivity
            })
        }
    }

    // Showing the content starts a stopped server, never with a keyring prompt.
    Component.onCompleted: {
        view.shownActivity = view.model.apiActivity
        view.model.startServerIfReady()
    }

    // The controls that had the keyboard when the key dialog and the banner came: it
    // goes back to them when these go.
    property Item dialogOpener: null
    property Item bannerOpener: null

    function focusedControl() {
        const item = view.Window.activeFocusItem
        return item && item.activeFocusOnTab ? item : null
    }

    function giveFocusBack(opener, fallback) {
        const target = opener && opener.visible && opener.enabled ? opener : fallback
        if (target) target.forceActiveFocus(Qt.TabFocusReason)
    }

    function isInside(item, container) {
        for (let inside = item; inside; inside = inside.parent) {
            if (inside === container) return true
        }
        return false
    }

    // The keyboard's focus stays in sight: Tab to a row below the fold scrolls to it.
    function scrollIntoView(item) {
        if (!view.isInside(item, guided)) return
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
        id: content
        anchors.fill: parent
        spacing: 0
        // Under the modal key dialog nothing here takes a press, and says so.
        enabled: !view.showingAPIKeyDialog

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 12
            Layout.bottomMargin: 8
            spacing: 12

            UsageSummaryHeader { activity: view.shownActivity }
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
                id: keyButton
                health: view.model.keyHealth
                healthText: view.model.keyHealthText
                onAction: {
                    view.dialogOpener = view.focusedControl()
                    view.showingAPIKeyDialog = true
                }
            }
        }

        AppNoticeBanner {
            id: banner
            objectName: "noticeBanner"
            visible: view.model.hasLastError
            onVisibleChanged: if (visible) view.bannerOpener = view.focusedControl()
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 14
            title: WindowState.bannerTitle(view.model.statusText)
            message: view.model.lastError
            onDismiss: {
                const hadFocus = view.isInside(view.Window.activeFocusItem, banner)
                view.model.dismissError()
                if (hadFocus) view.giveFocusBack(view.bannerOpener, content.nextItemInFocusChain(true))
            }
        }

        ScrollView {
            id: scroll
            objectName: "contentScroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            // The guided content padded 24 on every edge, the bottom included.
            contentHeight: guided.implicitHeight + 48
            // A bar whenever some content is out of sight, not only while scrolling; none
            // across, nor one a screen reader would find while it is not drawn.
            readonly property bool barNeeded: contentHeight > availableHeight
            ScrollBar.vertical.policy: barNeeded ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            ScrollBar.vertical.visible: barNeeded
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
            ScrollBar.horizontal.visible: false
            // A container a screen reader has no use for, which would report the focus
            // of the control inside it as its own.
            Accessible.ignored: true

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

    // The linter of Qt 6.4 takes this file's ids, reached from a component a Loader makes,
    // for unqualified; the pragma that would tell it otherwise keeps a Loader from making it.
    Component {
        id: keyEntryPanel
        APIKeyOnlyPanel { model: view.model } // qmllint disable unqualified
    }
    Component {
        id: unlockPanel
        UnlockOnlyPanel { model: view.model } // qmllint disable unqualified
    }
    Component {
        id: readyLayout
        ColumnLayout {
            objectName: "readyLayout"
            spacing: 16
            EndpointPanel { Layout.fillWidth: true; model: view.model } // qmllint disable unqualified
            AvailableModelsPanel { Layout.fillWidth: true }
            SimpleIntegrationsPanel { Layout.fillWidth: true; model: view.model } // qmllint disable unqualified
        }
    }

    Loader {
        active: view.showingAPIKeyDialog
        sourceComponent: APIKeyDialog {
            model: view.model // qmllint disable unqualified
            onDismissed: {
                view.showingAPIKeyDialog = false // qmllint disable unqualified
                // Qt.callLater is a method; the linter of Qt 6.4 cannot tell.
                Qt.callLater(view.giveFocusBack, view.dialogOpener, keyButton) // qmllint disable type unqualified
            }
            Component.onCompleted: open()
        }
    }
}
