import QtQuick
import Vantor.Ui

// The small spinner of a busy group action, in the colour of the action's
// label beside it; it fades in once made. Drawn here rather than taken from a
// style, whose libraries would load (tens of milliseconds of the loop) the
// first time a group is busy.
Item {
    id: spinner
    implicitWidth: 16
    implicitHeight: 16
    opacity: 0
    Component.onCompleted: opacity = 1
    Behavior on opacity { OpacityAnimator { duration: 250 } }

    Item {
        id: ring
        anchors.fill: parent
        Repeater {
            model: 8
            Rectangle {
                required property int index
                readonly property real size: ring.width / 5
                readonly property real reach: (ring.width - size) / 2
                x: reach + reach * Math.cos(index * Math.PI / 4)
                y: reach + reach * Math.sin(index * Math.PI / 4)
                width: size
                height: size
                radius: size / 2
                color: Theme.secondaryText
                opacity: 0.2 + 0.8 * index / 7
            }
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            running: spinner.visible
        }
    }
}
