import QtQuick
import Relayden.Views

// One usage figure over its label, both on the trailing edge.
Column {
    id: metric

    property string label
    property string value

    spacing: 1
    width: Math.max(44, implicitWidth)
    Assistive.kind: Assistive.Label
    Assistive.name: label + ": " + value

    Text {
        objectName: "metricValue"
        anchors.right: parent.right
        text: metric.value
        color: Theme.primaryText
        font.pixelSize: Theme.captionSize
        font.weight: Font.DemiBold
    }
    Text {
        objectName: "metricLabel"
        anchors.right: parent.right
        text: metric.label
        color: Theme.secondaryText
        font.pixelSize: Theme.caption2Size
    }
}
