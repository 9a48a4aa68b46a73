pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import Relayden.Views

// "Available Models": the catalogue's ids in an adaptive grid, as many columns
// of at least the minimum width as fit, cells in catalogue order.
ColumnLayout {
    id: panel

    // The one adaptive column definition.
    property real minimumColumnWidth: 142
    property real columnSpacing: 8

    readonly property int columnCount: Math.max(1, Math.floor((width + columnSpacing) / (minimumColumnWidth + columnSpacing)))
    readonly property real cellWidth: Math.max(0, (width - (columnCount - 1) * columnSpacing) / columnCount)

    spacing: 10

    Text {
        Assistive.kind: Assistive.Label
        Assistive.name: text
        text: "Available Models"
        color: Theme.primaryText
        font.pixelSize: Theme.title3Size
        font.weight: Font.DemiBold
    }

    Grid {
        objectName: "modelGrid"
        Layout.fillWidth: true
        columns: panel.columnCount
        columnSpacing: panel.columnSpacing
        rowSpacing: 8

        Repeater {
            model: ViewSupport.catalogue
            delegate: Item {
                id: cell
                required property var modelData
                objectName: "modelCell_" + modelData.id
                width: panel.cellWidth
                implicitHeight: cellRow.implicitHeight + 14
                height: implicitHeight

                Assistive.kind: Assistive.Label
                Assistive.name: "Available model " + modelData.name

                Rectangle {
                    anchors.fill: parent
                    radius: 8
                    color: Theme.withAlpha(Theme.controlBackground, 0.72)
                    Hairline { radius: 8; strokeOpacity: 0.7 }
                }
                Row {
                    id: cellRow
                    x: 10
                    y: 7
                    width: cell.width - 20
                    spacing: 7
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 6
                        height: 6
                        radius: 3
                        color: Theme.green
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        width: cellRow.width - 13
                        text: cell.modelData.id
                        maximumLineCount: 1
                        elide: Text.ElideRight
                        color: Theme.primaryText
                        font.family: Theme.monospaceFamily
                        font.pixelSize: Theme.captionSize
                        font.weight: Font.Medium
                    }
                }
            }
        }
    }
}
