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
        sourceComponent: Shell.startupFailure.length > 0 ? failureView : shellView
    }
    Component { id: shellView; VantorShell {} }
    Component { id: failureView; StartupFailureView {} }
    ResizeEdges { anchors.fill: parent }
}
