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

    // Edit commands go to the focused text field, as the platform's responder chain would.
    function edit(command) {
        const item = window.activeFocusItem
        if (!item) return
        if (command === "delete") {
            if (item.remove && item.selectionStart !== undefined) item.remove(item.selectionStart, item.selectionEnd)
        } else if (typeof item[command] === "function") {
            item[command]()
        }
    }

    menuBar: MenuBar {
        Menu {
            title: "Relayden"
            Action { text: "About Relayden"; onTriggered: window.shell.showAbout() }
            Action {
                text: window.shell.updateMenuTitle
                enabled: window.shell.updatesConfigured
                onTriggered: window.shell.checkForUpdates()
            }
            MenuSeparator {}
            Action { text: "Hide Relayden"; shortcut: "Ctrl+H"; onTriggered: window.shell.minimizeMainWindow() }
            MenuSeparator {}
            Action { text: "Quit Relayden"; shortcut: StandardKey.Quit; onTriggered: window.shell.quit() }
        }
        Menu {
            title: "File"
            Action { text: "Close Window"; shortcut: StandardKey.Close; onTriggered: window.shell.closeMainWindow() }
        }
        Menu {
            title: "Edit"
            Action { text: "Undo"; shortcut: StandardKey.Undo; onTriggered: window.edit("undo") }
            Action { text: "Redo"; shortcut: StandardKey.Redo; onTriggered: window.edit("redo") }
            MenuSeparator {}
            Action { text: "Cut"; shortcut: StandardKey.Cut; onTriggered: window.edit("cut") }
            Action { text: "Copy"; shortcut: StandardKey.Copy; onTriggered: window.edit("copy") }
            Action { text: "Paste"; shortcut: StandardKey.Paste; onTriggered: window.edit("paste") }
            Action { text: "Delete"; onTriggered: window.edit("delete") }
            MenuSeparator {}
            Action { text: "Select All"; shortcut: StandardKey.SelectAll; onTriggered: window.edit("selectAll") }
        }
        Menu {
            title: "Window"
            Action { text: "Show Relayden"; shortcut: "Ctrl+0"; onTriggered: window.shell.showMainWindow() }
            MenuSeparator {}
            Action { text: "Minimize"; shortcut: "Ctrl+M"; onTriggered: window.shell.minimizeMainWindow() }
            Action { text: "Zoom"; onTriggered: window.shell.zoomMainWindow() }
        }
    }

    ContentView {
        anchors.fill: parent
        model: window.model
    }
}
