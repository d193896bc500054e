import QtQuick
import Vantor.Ui

// One server's latency: the cell's value in its colour, the testing look held for at
// least half a second once shown, and a retest chip when a retest action is given.
Item {
    id: root

    property var cell: null
    property var controller: null
    property string serverName
    property var retestAction: null
    property bool desktop: true
    property real chipHeight: 44
    readonly property bool hasChip: typeof retestAction === "function"
    readonly property alias testing: look.testing
    readonly property alias text: look.text
    readonly property alias tone: look.tone
    readonly property color toneColor: Theme.tone(look.tone, Theme.revision)

    implicitWidth: hasChip ? chipLoader.implicitWidth : look.testing ? 24 : plain.implicitWidth
    implicitHeight: hasChip ? chipHeight : Math.max(12, plain.implicitHeight)

    NodeLatencyState {
        id: look
        cell: root.cell
        controller: root.controller
        texts: Texts
    }

    // The plain look is made only without a chip, its dots only while a test runs.
    Loader {
        id: plain
        active: !root.hasChip
        visible: active && !look.testing
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(implicitWidth, root.width)
        sourceComponent: Text {
            objectName: root.objectName + "-text"
            text: look.text
            font: Theme.font(11, 500, Theme.revision)
            color: root.toneColor
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }

    Loader {
        active: !root.hasChip && look.testing
        visible: active
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: 24
        height: 12
        sourceComponent: LatencyDots {
            objectName: root.objectName + "-dots"
            color: Theme.secondaryText
            reducedMotion: Theme.reducedMotion
            Accessible.role: Accessible.StaticText
            Accessible.name: Texts.latencyTesting
        }
    }

    Loader {
        id: chipLoader
        active: root.hasChip
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        sourceComponent: LatencyRetestChip {
            objectName: root.objectName + "-chip"
            valueText: look.text
            valueColor: root.toneColor
            testing: look.testing
            serverName: root.serverName
            retestAction: root.retestAction
            desktop: root.desktop
            chipHeight: root.chipHeight
        }
    }
}
