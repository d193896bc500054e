import QtQuick
import Vantor.Ui

// A sidebar entry: icon and self-fitting label; a selected one has the selected fill
// and the accent colour.
VantorButtonBase {
    id: root

    property string iconName
    property bool selected: false
    // A navigation entry tells its selected state; a tool button is a plain button.
    property bool navigation: false
    property var pressAction: null
    readonly property color tint: selected ? Theme.accent : Theme.secondaryText

    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    implicitHeight: Rules.minTarget
    leftPadding: 12
    rightPadding: 10
    onClicked: if (pressAction) pressAction()
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.checkable: false
    Accessible.selectable: navigation
    Accessible.selected: navigation && selected

    background: Rectangle {
        radius: 10
        color: root.selected ? Theme.selectedFill
             : root.hovered ? Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.05) : "transparent"
        border.width: root.visualFocus ? 1.5 : 0
        border.color: Theme.accent
        Behavior on color { ColorAnimation { duration: Theme.motion(200) } }
    }
    // Icon and label centred on the line; a label taller than the button sets the line.
    contentItem: Item {
        readonly property real lineHeight: Math.max(height, label.height)
        implicitWidth: label.x + Math.ceil(label.implicitWidth)
        implicitHeight: Math.max(18, label.height)
        VantorIcon {
            y: Math.round((parent.lineHeight - height) / 2)
            width: 18
            height: 18
            name: root.iconName
            color: root.tint
        }
        VantorFitLabel {
            id: label
            x: 28
            y: Math.round((parent.lineHeight - height) / 2)
            width: parent.width - x
            height: Math.ceil(implicitHeight)
            text: root.text
            textStyle: Theme.labelLarge
            color: root.tint
            verticalAlignment: Text.AlignVCenter
        }
    }
}
