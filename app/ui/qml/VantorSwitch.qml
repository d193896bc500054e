import QtQuick
import QtQuick.Controls.Basic
import Vantor.Ui

// An on/off switch in a 56 x 48 target; a tap, Space or Enter calls the change
// action with the negated value.
AbstractButton {
    id: root

    property bool value: false
    property var changeAction: null
    readonly property bool focusRing: visualFocus

    function toggle() {
        if (changeAction)
            changeAction(!value)
    }

    focusPolicy: Qt.StrongFocus
    implicitWidth: 56
    implicitHeight: 48
    onClicked: toggle()
    Keys.onReturnPressed: toggle()
    Keys.onEnterPressed: toggle()

    Accessible.role: Accessible.CheckBox
    Accessible.checkable: true
    Accessible.checked: value
    Accessible.onToggleAction: toggle()
    Accessible.onPressAction: toggle()

    HoverHandler { cursorShape: Qt.PointingHandCursor }

    background: Rectangle {
        objectName: root.objectName + "-ring"
        radius: 10
        color: "transparent"
        border.width: 1.5
        border.color: root.focusRing ? Theme.accent : "transparent"
    }
    contentItem: Item {
        Rectangle {
            objectName: root.objectName + "-track"
            anchors.centerIn: parent
            width: 40
            height: 24
            radius: height / 2
            color: root.value ? Theme.success : Theme.subtleFill
            Behavior on color { ColorAnimation { duration: Theme.motion(120) } }
            Rectangle {
                width: 18
                height: 18
                radius: 9
                y: 3
                x: root.value ? parent.width - width - 3 : 3
                color: "white"
                Behavior on x { NumberAnimation { duration: Theme.motion(120) } }
            }
        }
    }
}
