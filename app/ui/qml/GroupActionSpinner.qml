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

    // Eight dots on the ring of its 16 px box, placed once: a latency round's first
    // turn makes this spinner.
    Item {
        id: ring
        anchors.fill: parent
        Dot { x: 12.8; y: 6.4; opacity: 0.2 }
        Dot { x: 10.93; y: 10.93; opacity: 0.31 }
        Dot { x: 6.4; y: 12.8; opacity: 0.43 }
        Dot { x: 1.87; y: 10.93; opacity: 0.54 }
        Dot { x: 0; y: 6.4; opacity: 0.66 }
        Dot { x: 1.87; y: 1.87; opacity: 0.77 }
        Dot { x: 6.4; y: 0; opacity: 0.89 }
        Dot { x: 10.93; y: 1.87; opacity: 1 }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            running: spinner.visible
        }
    }

    component Dot: Rectangle {
        width: 3.2
        height: 3.2
        radius: 1.6
        color: Theme.secondaryText
    }
}
