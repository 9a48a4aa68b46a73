import QtQuick
import QtQuick.Layouts
import Relayden.Views

// "Local API": the status line and the four addresses an agent needs, derived
// from the settings on every change, so they follow a port move at once.
ColumnLayout {
    id: panel

    required property RelaydenAppModel model

    readonly property string baseURL: model.baseURL

    spacing: 12

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 3
        Text {
            Assistive.kind: Assistive.Label
            Assistive.name: text
            text: "Local API"
            color: Theme.primaryText
            font.pixelSize: Theme.title3Size
            font.weight: Font.DemiBold
        }
        Text {
            objectName: "endpointStatus"
            Layout.fillWidth: true
            Assistive.kind: Assistive.Label
            Assistive.name: text
            text: panel.model.statusText
            wrapMode: Text.Wrap
            color: Theme.secondaryText
            font.pixelSize: Theme.calloutSize
        }
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 0
        EndpointRow { objectName: "endpointRoot"; Layout.fillWidth: true; title: "Root"; value: panel.baseURL }
        EndpointRow { objectName: "endpointChat"; Layout.fillWidth: true; title: "Chat"; value: panel.model.chatCompletionsURL }
        EndpointRow { objectName: "endpointResponses"; Layout.fillWidth: true; title: "Responses"; value: panel.baseURL + "/responses" }
        EndpointRow { objectName: "endpointModels"; Layout.fillWidth: true; title: "Models"; value: panel.baseURL + "/models" }
    }
}
