import QtQuick
import QtQuick.Controls.Basic.impl
import QtQuick.Templates as T

// The small spinner of a busy group action; it fades in once made.
T.BusyIndicator {
    id: spinner
    running: false
    Component.onCompleted: running = true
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
