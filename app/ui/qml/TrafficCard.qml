import QtQuick
import Vantor.Ui

// The live speed panel: the download and upload rates as two large figures and a chart
// of the last 30 seconds. Beside each other when the width holds 580 at a text scale up
// to 1.3, else the figures above the chart.
Column {
    id: root

    property var controller: null
    property var profile: null
    readonly property bool desktop: profile ? profile.desktop : true
    readonly property bool wide: Rules.trafficWide(width, Theme.textScale)
    readonly property alias chart: chart

    spacing: 10

    SectionLabel {
        width: root.width
        text: Texts.trafficTitle
        trailing: Component {
            Text {
                text: Texts.trafficLast30s
                font: Theme.font(11, 400, Theme.revision)
                color: Theme.secondaryText
            }
        }
    }

    Rectangle {
        id: frame
        objectName: "traffic-card"
        width: root.width
        height: content.height + (root.desktop ? 0 : 32)
        radius: 17
        color: root.desktop ? "transparent" : Theme.surface

        Item {
            id: content
            x: root.desktop ? 0 : 16
            y: root.desktop ? 0 : 16
            width: frame.width - 2 * x
            height: root.wide ? Math.max(metrics.height, chart.height) : metrics.height + 14 + chart.height

            Row {
                id: metrics
                objectName: "traffic-metrics"
                width: root.wide ? 222 : content.width
                spacing: 14
                Metric {
                    objectName: "traffic-download"
                    width: (metrics.width - 15) / 2
                    label: Texts.trafficDownload
                    iconName: "down"
                    tint: Theme.accent
                    value: chart.downloadValue
                    unit: chart.downloadUnit
                }
                Rectangle {
                    width: 1
                    height: 44
                    anchors.verticalCenter: parent.verticalCenter
                    color: Theme.border
                }
                Metric {
                    objectName: "traffic-upload"
                    width: (metrics.width - 15) / 2
                    label: Texts.trafficUpload
                    iconName: "up"
                    tint: Theme.muted
                    value: chart.uploadValue
                    unit: chart.uploadUnit
                }
            }

            TrafficChart {
                id: chart
                objectName: "traffic-chart"
                x: root.wide ? 222 + 16 : 0
                y: root.wide ? 0 : metrics.height + 14
                width: content.width - x
                height: Rules.trafficChartHeight(root.wide, Theme.textScale)
                controller: root.controller
                texts: Texts
                downloadColor: Theme.accent
                uploadColor: Theme.muted
                gridColor: Theme.border
                labelColor: Theme.secondaryText
                textScale: Theme.textScale
                labelFont: Theme.font(10, 400, Theme.revision)
                Accessible.role: Accessible.Graphic
                Accessible.name: accessibleLabel
                HoverHandler { id: chartHover }
                HoverToolTip {
                    target: chart
                    shown: chartHover.hovered
                    text: chart.tooltip
                }
            }
        }
    }

    component Metric: Column {
        id: metric
        property string label
        property string iconName
        property color tint
        property string value
        property string unit
        spacing: 4
        Accessible.role: Accessible.StaticText
        Accessible.name: label + " " + value + " " + unit
        Row {
            spacing: 5
            VantorIcon {
                width: 14
                height: 14
                anchors.verticalCenter: parent.verticalCenter
                name: metric.iconName
                color: metric.tint
            }
            Text {
                text: metric.label
                font: Theme.font(12, 400, Theme.revision)
                color: Theme.secondaryText
                elide: Text.ElideRight
                maximumLineCount: 1
                Accessible.ignored: true
            }
        }
        Row {
            spacing: 5
            Text {
                id: valueText
                objectName: metric.objectName + "-value"
                text: metric.value
                // Noto's figures are tabular already.
                font: Theme.font(26, 400, Theme.revision)
                color: Theme.text
                Accessible.ignored: true
            }
            Text {
                objectName: metric.objectName + "-unit"
                anchors.baseline: valueText.baseline
                text: metric.unit
                font: Theme.font(12, 400, Theme.revision)
                color: Theme.secondaryText
                Accessible.ignored: true
            }
        }
    }
}
