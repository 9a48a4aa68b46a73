import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Relayden.Views
import Relayden.App

// The main window: the application's menus over the content.
ApplicationWindow {
    id: window

    required property RelaydenAppModel model
    required property AppController shell

    width: 893
    height: 592
    minimumWidth: 760
    minimumHeight: 560
    title: "Relayden"
    color: Theme.windowBackground

    // Edit commands go to the text field that has the keyboard focus.
    function edit(command) {
        const item = window.activeFocusItem
        if (!item) return
        if (command === "delete") {
            if (item.remove && item.selectionStart !== undefined) item.remove(item.selectionStart, item.selectionEnd)
        } else if (typeof item[command] === "function") {
            item[command]()
        }
    }

    // A menu as wide as its widest row, each row with its shortcut.
    component FittedMenu: Menu {
        width: {
            let widest = 0
            for (let i = 0; i < count; ++i) widest = Math.max(widest, itemAt(i).implicitWidth)
            return widest + leftPadding + rightPadding
        }
        delegate: Component {
            MenuItem {
                id: row
                contentItem: Row {
                    spacing: 24
                    leftPadding: row.indicator ? row.indicator.width + row.spacing : 0
                    Text {
                        text: row.text
                        font: row.font
                        color: row.enabled ? row.palette.windowText : row.palette.mid
                    }
                    Text {
                        text: row.action ? ShellTexts.shortcutText(row.action.shortcut) : ""
                        font: row.font
                        color: row.palette.mid
                    }
                }
            }
        }
    }

    // The linter of Qt 6.4 does not know StandardKey: the rows that name one say so.
    menuBar: MenuBar {
        id: menus
        // The keyboard's way in: F10 opens the first menu, Alt and a title's underlined
        // letter opens that menu; arrows move between and within them.
        function openFirst() {
            const first = menus.itemAt(0) as MenuBarItem
            if (first) first.triggered()
        }
        delegate: MenuBarItem {
            id: title
            // A screen reader reads a title without the mark of its letter.
            Accessible.name: text.replace("&", "")
            // Opened from the keyboard, a menu's first row is current, so Return runs it; a
            // pointer opens it with none. A pointer presses a title before it triggers it,
            // a key triggers it without a press.
            property bool pressedFirst: false
            property bool openedFromKeyboard: false
            onPressed: pressedFirst = true
            onCanceled: pressedFirst = false
            onTriggered: {
                openedFromKeyboard = !pressedFirst
                pressedFirst = false
            }
            Connections {
                target: title.menu
                function onOpened() {
                    if (title.openedFromKeyboard) title.menu.currentIndex = 0
                }
                function onClosed() {
                    title.openedFromKeyboard = false
                }
            }
        }

        FittedMenu {
            title: "&Relayden"
            Action { text: "About Relayden"; onTriggered: window.shell.showAbout() }
            Action {
                text: window.shell.updateMenuTitle
                enabled: window.shell.updatesConfigured
                onTriggered: window.shell.checkForUpdates()
            }
            MenuSeparator {}
            Action { text: "Hide Relayden"; shortcut: "Ctrl+H"; onTriggered: window.shell.minimizeMainWindow() }
            MenuSeparator {}
            Action { text: "Quit Relayden"; shortcut: StandardKey.Quit; onTriggered: window.shell.quit() } // qmllint disable unqualified
        }
        FittedMenu {
            title: "&File"
            Action { text: "Close Window"; shortcut: StandardKey.Close; onTriggered: window.shell.closeMainWindow() } // qmllint disable unqualified
        }
        FittedMenu {
            title: "&Edit"
            Action { text: "Undo"; shortcut: StandardKey.Undo; onTriggered: window.edit("undo") } // qmllint disable unqualified
            Action { text: "Redo"; shortcut: StandardKey.Redo; onTriggered: window.edit("redo") } // qmllint disable unqualified
            MenuSeparator {}
            Action { text: "Cut"; shortcut: StandardKey.Cut; onTriggered: window.edit("cut") } // qmllint disable unqualified
            Action { text: "Copy"; shortcut: StandardKey.Copy; onTriggered: window.edit("copy") } // qmllint disable unqualified
            Action { text: "Paste"; shortcut: StandardKey.Paste; onTriggered: window.edit("paste") } // qmllint disable unqualified
            Action { text: "Delete"; onTriggered: window.edit("delete") }
            MenuSeparator {}
            Action { text: "Select All"; shortcut: StandardKey.SelectAll; onTriggered: window.edit("selectAll") } // qmllint disable unqualified
        }
        FittedMenu {
            title: "&Window"
            Action { text: "Show Relayden"; shortcut: "Ctrl+0"; onTriggered: window.shell.showMainWindow() }
            MenuSeparator {}
            Action { text: "Minimize"; shortcut: "Ctrl+M"; onTriggered: window.shell.minimizeMainWindow() }
            Action { text: "Zoom"; onTriggered: window.shell.zoomMainWindow() }
        }
    }

    Shortcut {
        sequence: "F10"
        onActivated: menus.openFirst()
    }

    // Made afresh on every reveal, so an open key dialog and its draft do not come back.
    // (The linter of Qt 6.4 takes this file's ids, reached from a component a Loader makes,
    // for unqualified; the pragma that would tell it otherwise keeps a Loader from making it.)
    Loader {
        id: content
        anchors.fill: parent
        sourceComponent: ContentView { model: window.model } // qmllint disable unqualified
    }
    Connections {
        target: window.shell
        function onMainWindowShown() {
            content.active = false
            content.active = true
        }
    }
}
