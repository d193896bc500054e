import QtQuick
import QtQuick.Controls.Basic.impl
import QtQuick.Templates as T
import Vantor.Ui

// A provider group's text action in the accent colour; while busy a small spinner takes
// the icon's place and the action is disabled.
VantorButtonBase {
    id: root
    property string iconName
    property bool busy: false
    property var pressAction: null

    enabled: !busy && typeof pressAction === "function"
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    padding: 0
    leftPadding: 10
    rightPadding: 10
    implicitWidth: Math.max(Rules.minTarget, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Rules.minTarget
    onClicked: if (enabled) pressAction()
    Keys.onReturnPressed: if (enabled) pressAction()
    Keys.onEnterPressed: if (enabled) pressAction()

    Accessible.role: Accessible.Button
    Accessible.name: text

    background: Rectangle {
        radius: 8
        color: root.down || root.hovered ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.1) : "transparent"
        border.width: root.visualFocus ? 1.5 : 0
        border.color: Theme.accent
    }
    contentItem: Row {
        spacing: 6
        Item {
            width: 16
            height: 16
            anchors.verticalCenter: parent.verticalCenter
            VantorIcon {
                anchors.fill: parent
                visible: !root.busy
                name: root.iconName
                color: root.enabled ? Theme.accent : Theme.secondaryText
            }
            T.BusyIndicator {
                id: spinner
                objectName: root.objectName + "-spinner"
                anchors.fill: parent
                visible: root.busy
                running: root.busy
                padding: 0
                contentItem: BusyIndicatorImpl {
                    implicitWidth: 48
                    implicitHeight: 48
                    pen: "#353637"
                    fill: "#353637"
                    running: spinner.running
                    opacity: spinner.running ? 1 : 0
                    Behavior on opacity { OpacityAnimator { duration: 250 } }
                }
            }
        }
        Text {
            objectName: root.objectName + "-label"
            anchors.verticalCenter: parent.verticalCenter
            text: root.text
            font: Theme.font(12.5, 500, Theme.revision)
            color: root.enabled ? Theme.accent : Theme.secondaryText
        }
    }
}
