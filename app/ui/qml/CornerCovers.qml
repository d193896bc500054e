import QtQuick
import Vantor.Ui

// Laid over a rounded surface's content: the four corners outside the rounded shape
// painted in the colour behind the surface, so the content ends at the rounded edge.
Item {
    id: root
    property real radius: 12
    property color backdrop: Theme.background

    anchors.fill: parent
    visible: radius > 0

    Repeater {
        model: 4
        CornerCover {
            required property int index
            corner: index
            width: Math.min(root.radius, root.width / 2)
            height: Math.min(root.radius, root.height / 2)
            x: index % 2 === 1 ? root.width - width : 0
            y: index >= 2 ? root.height - height : 0
            color: root.backdrop
        }
    }
}
