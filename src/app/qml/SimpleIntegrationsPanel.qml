import QtQuick
import QtQuick.Layouts
import Relayden.Views

// "Agent Setup": one row per agent in two columns, filled line by line.
ColumnLayout {
    id: panel

    required property RelaydenAppModel model

    spacing: 12

    Text {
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
            delegate: SimpleIntegrationRow {
                required property var modelData
                objectName: "integrationRow_" + modelData.id
                width: (grid.width - grid.columnSpacing) / 2
                status: modelData
                actionTitle: modelData.actionTitle
                canPrepareAgentConfigs: panel.model.canPrepareAgentConfigs
                onInstall: panel.model.install(modelData.id)
            }
        }
    }
}
