import QtQuick
import Vantor.Ui

// A server's latency as a small chip that tests the server again: a tap anywhere in the
// target (also while a test runs), Space or Enter runs the retest action.
VantorButtonBase {
    id: root

    property string valueText
    property color valueColor: Theme.secondaryText
    property bool testing: false
    property string serverName
    property var retestAction: null
    property bool desktop: true
    property real chipHeight: 44
    readonly property bool focusRing: visualFocus
    readonly property bool highlighted: hovered || visualFocus || down

    function run() {
        if (typeof retestAction === "function")
            retestAction()
    }

    padding: 0
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    implicitWidth: Math.max(Rules.minTarget, chip.width)
    implicitHeight: chipHeight
    onClicked: run()
    Keys.onReturnPressed: run()
    Keys.onEnterPressed: run()

    Accessible.role: Accessible.Button
    Accessible.name: Texts.retestSemantics(serverName, Texts.revision)
    Accessible.description: testing ? Texts.latencyTesting : valueText
    Accessible.onPressAction: run()

    HoverHandler { cursorShape: Qt.PointingHandCursor }

    HoverToolTip {
        target: root
        name: root.objectName + "-tooltip"
        shown: root.desktop && root.hovered
        text: Texts.retestTooltip
    }

    background: Item {}
    contentItem: Item {
        Rectangle {
            id: chip
            objectName: root.objectName + "-chip"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: label.implicitWidth + 14
            height: Math.max(22, label.implicitHeight + 6)
            radius: 7
            color: root.highlighted ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, Theme.dark ? 0.22 : 0.12)
                                    : Theme.subtleFill
            border.width: root.focusRing ? 1 : 0
            border.color: Theme.accent
            Behavior on color { ColorAnimation { duration: Theme.motion(120) } }

            Text {
                id: label
                objectName: root.objectName + "-text"
                anchors.centerIn: parent
                // Kept in place while testing, so the chip keeps its width.
                opacity: root.testing ? 0 : 1
                text: root.valueText
                font: Theme.font(11, 500, Theme.revision)
                color: root.valueColor
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            LatencyDots {
                objectName: root.objectName + "-dots"
                anchors.centerIn: parent
                width: 24
                height: 12
                visible: root.testing
                color: Theme.accent
                reducedMotion: Theme.reducedMotion
            }
        }
    }
}
