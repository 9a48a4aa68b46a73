pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Relayden.Views

// "Agent Setup": one row per agent in two columns, filled line by line.
ColumnLayout {
    id: panel

    required property RelaydenAppModel model
    // The row whose pill had the keyboard's focus when an install rebuilt the rows.
    property int refocusRow: -1

    function install(id, focusedRow) {
        refocusRow = focusedRow
        model.install(id)
        refocusRow = -1
    }

    spacing: 12

    Text {
        Assistive.kind: Assistive.Label
        Assistive.name: text
        text: "Agent Setup"
        color: Theme.primaryText
        font.pixelSize: Theme.title3Size
        font.weight: Font.DemiBold
    }

    Grid {
        id: grid
        objectName: "integrationGrid"
        Layout.fillWidth: true
        columns: 2
        columnSpacing: 8
        rowSpacing: 8

        Repeater {
            model: panel.model.integrations
            // The rebuilt row takes the focus back, or passes it on once its agent is installed.
            onItemAdded: (index, item) => {
                if (index !== panel.refocusRow) return
                panel.refocusRow = -1
                Qt.callLater(() => item.takeFocus())
            }
            delegate: SimpleIntegrationRow {
                required property var modelData
                required property int index
                objectName: "integrationRow_" + modelData.id
                width: (grid.width - grid.columnSpacing) / 2
                status: modelData
                actionTitle: modelData.actionTitle
                canPrepareAgentConfigs: panel.model.canPrepareAgentConfigs
                onInstall: panel.install(modelData.id, pillHasFocus ? index : -1)
            }
        }
    }
}
