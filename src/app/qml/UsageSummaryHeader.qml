import QtQuick
import QtQuick.Controls
import Relayden.Views

// The local API's totals since launch: tokens in, out and cached, and the cost.
Item {
    id: header

    required property var activity

    // An empty snapshot reads as zero.
    function figure(name) {
        var value = activity ? activity[name] : 0
        return typeof value === "number" && isFinite(value) ? value : 0
    }

    implicitWidth: row.implicitWidth + 20
    implicitHeight: row.implicitHeight + 12

    ToolTip.text: "Estimated local API usage recorded by this app"
    ToolTip.visible: hover.hovered
    ToolTip.delay: 600
    HoverHandler { id: hover }

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: Theme.withAlpha(Theme.controlBackground, 0.72)
        Hairline { radius: 8; strokeOpacity: 0.7 }
    }

    Row {
        id: row
        x: 10
        y: 6
        spacing: 10
        UsageMetric {
            objectName: "metricIn"
            label: "In"
            value: ViewSupport.compactCount(header.figure("inputTokens"))
        }
        UsageMetric {
            objectName: "metricOut"
            label: "Out"
            value: ViewSupport.compactCount(header.figure("outputTokens"))
        }
        UsageMetric {
            objectName: "metricCached"
            label: "Cached"
            value: ViewSupport.compactCount(header.figure("cachedInputTokens"))
        }
        UsageMetric {
            objectName: "metricCost"
            label: "Cost"
            value: ViewSupport.cost(header.figure("costDollars"))
        }
    }
}
