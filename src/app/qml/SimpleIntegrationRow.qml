import QtQuick
import QtQuick.Layouts
import Relayden.Views

// One agent: icon, name, configuration state and the install pill.
Item {
    id: row

    required property var status
    property string actionTitle
    property bool canPrepareAgentConfigs: false
    signal install()

    readonly property bool pillEnabled: !status.installed && status.canInstall && canPrepareAgentConfigs
    readonly property bool pillHasFocus: pill.activeFocus

    function takeFocus() { pill.takeFocus() }

    implicitWidth: layout.implicitWidth + 10
    implicitHeight: layout.implicitHeight + 16

    RowLayout {
        id: layout
        y: 8
        width: row.width - 10
        spacing: 12

        IntegrationIcon {
            objectName: "integrationIcon"
            integrationID: row.status.id
            installed: row.status.installed
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            spacing: 3
            Text {
                objectName: "integrationName"
                Layout.fillWidth: true
                Assistive.kind: Assistive.Label
                Assistive.name: text
                text: row.status.displayName
                elide: Text.ElideRight
                color: Theme.primaryText
                font.pixelSize: Theme.bodySize
                font.weight: Font.DemiBold
            }
            Text {
                objectName: "integrationDetail"
                Layout.fillWidth: true
                Assistive.kind: Assistive.Label
                Assistive.name: row.status.displayName + ": " + text
                text: row.status.detail
                maximumLineCount: 1
                elide: Text.ElideRight
                color: row.status.needsUpdate ? Theme.orange : Theme.secondaryText
                font.pixelSize: Theme.calloutSize
            }
        }

        PillActionButton {
            id: pill
            objectName: "integrationPill"
            title: row.actionTitle
            accessibleName: row.actionTitle + " " + row.status.displayName
            enabled: row.pillEnabled
            onAction: row.install()
        }
    }
}
