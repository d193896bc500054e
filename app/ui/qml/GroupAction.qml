import QtQuick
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
            // Made while busy only: the spinner's style library loads when first needed.
            Loader {
                anchors.fill: parent
                active: root.busy
                source: "GroupActionSpinner.qml"
                onLoaded: item.objectName = root.objectName + "-spinner"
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
