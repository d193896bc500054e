import QtQuick
import Vantor.Ui

// A frameless window gets no resize border from the window manager: a few pixels at
// each edge and corner start a system resize with the matching cursor.
Item {
    id: edges
    readonly property int grip: 5
    z: 1000

    component Grip: MouseArea {
        property int edgesOf: 0
        acceptedButtons: Qt.LeftButton
        onPressed: (mouse) => {
            if (Window.window && Window.window.visibility !== Window.Maximized)
                Window.window.startSystemResize(edgesOf)
            mouse.accepted = false
        }
    }

    Grip { x: 0; y: edges.grip; width: edges.grip; height: parent.height - 2 * edges.grip; edgesOf: Qt.LeftEdge; cursorShape: Qt.SizeHorCursor }
    Grip { x: parent.width - edges.grip; y: edges.grip; width: edges.grip; height: parent.height - 2 * edges.grip; edgesOf: Qt.RightEdge; cursorShape: Qt.SizeHorCursor }
    Grip { x: edges.grip; y: 0; width: parent.width - 2 * edges.grip; height: edges.grip; edgesOf: Qt.TopEdge; cursorShape: Qt.SizeVerCursor }
    Grip { x: edges.grip; y: parent.height - edges.grip; width: parent.width - 2 * edges.grip; height: edges.grip; edgesOf: Qt.BottomEdge; cursorShape: Qt.SizeVerCursor }
    Grip { x: 0; y: 0; width: edges.grip; height: edges.grip; edgesOf: Qt.TopEdge | Qt.LeftEdge; cursorShape: Qt.SizeFDiagCursor }
    Grip { x: parent.width - edges.grip; y: parent.height - edges.grip; width: edges.grip; height: edges.grip; edgesOf: Qt.BottomEdge | Qt.RightEdge; cursorShape: Qt.SizeFDiagCursor }
    Grip { x: parent.width - edges.grip; y: 0; width: edges.grip; height: edges.grip; edgesOf: Qt.TopEdge | Qt.RightEdge; cursorShape: Qt.SizeBDiagCursor }
    Grip { x: 0; y: parent.height - edges.grip; width: edges.grip; height: edges.grip; edgesOf: Qt.BottomEdge | Qt.LeftEdge; cursorShape: Qt.SizeBDiagCursor }
}
