import QtQuick
import Vantor.Ui

// The button of the interface: without an action it is disabled.
VantorButtonBase {
    id: root

    property var pressAction: null
    property string iconName
    property bool destructive: false
    property bool primary: false
    // A text button: the label alone, no fill until hovered or focused.
    property bool flat: false
    readonly property color labelColor: Theme.buttonLabel(enabled, primary, destructive, Theme.revision)
    readonly property color fillColor: Theme.buttonFill(enabled, primary, destructive, Theme.revision)

    enabled: typeof pressAction === "function"
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    implicitWidth: Math.max(Rules.minTarget, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(Rules.minTarget, implicitContentHeight + topPadding + bottomPadding)
    leftPadding: 16
    rightPadding: 16
    topPadding: 10
    bottomPadding: 10
    onClicked: if (pressAction) pressAction()
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    Accessible.role: Accessible.Button
    Accessible.name: text

    background: Rectangle {
        objectName: root.objectName + "-fill"
        radius: 10
        color: root.flat ? "transparent" : root.fillColor
        Rectangle {
            anchors.fill: parent
            radius: 10
            color: root.visualFocus ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.2)
                 : (root.down || root.hovered) ? Qt.rgba(root.labelColor.r, root.labelColor.g, root.labelColor.b, 0.1)
                 : "transparent"
        }
    }
    contentItem: Item {
        readonly property real iconSpace: root.iconName.length > 0 ? Theme.iconSize + 8 : 0
        implicitWidth: iconSpace + label.implicitWidth
        implicitHeight: Math.max(root.iconName.length > 0 ? Theme.iconSize : 0, label.implicitHeight)
        Row {
            anchors.centerIn: parent
            spacing: 8
            VantorIcon {
                visible: root.iconName.length > 0
                anchors.verticalCenter: parent.verticalCenter
                width: Theme.iconSize
                height: Theme.iconSize
                name: root.iconName
                color: root.labelColor
            }
            Text {
                id: label
                objectName: root.objectName + "-label"
                width: Math.min(implicitWidth, root.availableWidth - parent.parent.iconSpace)
                anchors.verticalCenter: parent.verticalCenter
                text: root.text
                font: Theme.labelLarge.font
                color: root.labelColor
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
        }
    }
}
