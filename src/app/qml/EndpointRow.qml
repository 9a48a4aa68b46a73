import QtQuick
import QtQuick.Layouts
import Relayden.Views

// One labelled address with its copy control.
Item {
    id: row

    property string title
    property string value

    implicitWidth: layout.implicitWidth
    implicitHeight: layout.implicitHeight + 14

    RowLayout {
        id: layout
        y: 7
        width: row.width
        spacing: 12

        Text {
            Layout.preferredWidth: 74
            text: row.title
            color: Theme.secondaryText
            font.pixelSize: Theme.calloutSize
            font.weight: Font.DemiBold
        }

        // Selectable while it fits; cut in the middle when it does not.
        Item {
            objectName: "endpointAddress"
            Assistive.kind: Assistive.Label
            Assistive.name: row.title + " address: " + row.value
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            implicitWidth: field.implicitWidth
            implicitHeight: field.implicitHeight
            readonly property bool fits: field.implicitWidth <= width

            TextInput {
                id: field
                objectName: "endpointValue"
                // The address above names it; as a text field it would read as editable.
                Accessible.ignored: true
                visible: parent.fits
                width: parent.width
                text: row.value
                readOnly: true
                selectByMouse: true
                color: Theme.primaryText
                selectionColor: Theme.accent
                font.family: Theme.monospaceFamily
                font.pixelSize: Theme.calloutSize
            }
            Text {
                visible: !parent.fits
                width: parent.width
                text: row.value
                elide: Text.ElideMiddle
                maximumLineCount: 1
                color: Theme.primaryText
                font: field.font
            }
        }

        CopyEndpointControl {
            objectName: "copyControl"
            value: row.value
            subject: row.title + " address"
        }
    }
}
