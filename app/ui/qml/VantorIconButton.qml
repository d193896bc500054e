import QtQuick
import Vantor.Ui

// A square icon button of at least 44 x 44 with a tooltip.
VantorButtonBase {
    id: root

    property string iconName
    property string tooltip
    property var pressAction: null
    property color iconColor: Theme.secondaryText

    enabled: true
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    implicitWidth: Rules.minTarget
    implicitHeight: Rules.minTarget
    onClicked: if (pressAction) pressAction()
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    Accessible.role: Accessible.Button
    Accessible.name: tooltip

    HoverToolTip {
        target: root
        name: root.objectName + "-tooltip"
        shown: root.hovered && root.tooltip.length > 0
        text: root.tooltip
    }

    background: Rectangle {
        radius: 8
        color: root.down || root.hovered ? Qt.rgba(root.iconColor.r, root.iconColor.g, root.iconColor.b, 0.1)
                                         : "transparent"
        border.width: root.visualFocus ? 1.5 : 0
        border.color: Theme.accent
    }
    contentItem: Item {
        VantorIcon {
            anchors.centerIn: parent
            width: Theme.iconSize
            height: Theme.iconSize
            name: root.iconName
            color: root.iconColor
        }
    }
}
