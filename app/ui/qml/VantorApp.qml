import QtQuick
import Vantor.Ui

// The root view: the navigation shell, or only the start-up failure with a quit
// button when the program could not start.
Rectangle {
    id: app
    objectName: "app"
    color: Theme.background

    Loader {
        anchors.fill: parent
        active: Shell.startupFailure.length === 0
        sourceComponent: VantorShell {}
    }
    // Named by file, so a program that starts compiles none of it.
    Loader {
        anchors.fill: parent
        active: Shell.startupFailure.length > 0
        source: "StartupFailureView.qml"
    }
    ResizeEdges { anchors.fill: parent }
}
