import QtQuick
import Vantor.Ui

// An on/off switch in a 56 x 48 target; a tap, Space or Enter calls the change
// action with the negated value.
VantorButtonBase {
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
            color: root.value ? Theme.switchOnTrack : Theme.switchOffTrack
            // Off, the subtle fill alone would melt into the page: the outline and the
            // thumb carry the control.
            border.width: root.value ? 0 : 1.5
            border.color: Theme.switchOffOutline
            Behavior on color { ColorAnimation { duration: Theme.motion(120) } }
            Rectangle {
                objectName: root.objectName + "-thumb"
                property real side: root.value ? 18 : 14
                width: side
                height: side
                radius: side / 2
                y: (parent.height - side) / 2
                x: root.value ? parent.width - side - 3 : 5
                color: root.value ? Theme.switchOnThumb : Theme.switchOffThumb
                Behavior on x { NumberAnimation { duration: Theme.motion(120) } }
                Behavior on side { NumberAnimation { duration: Theme.motion(120) } }
            }
        }
    }
}
