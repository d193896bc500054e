import QtQuick
import Vantor.Ui

// An opaque rounded surface; children are laid out inside the padding and end at the
// rounded edge. `backdrop` is the colour the card stands on (the page's, or the
// sheet's surface inside a sheet).
Rectangle {
    id: root

    default property alias content: inner.data
    property real padding: 0
    property bool bordered: false
    property color backdrop: Theme.background

    radius: 12
    color: Theme.surface
    implicitWidth: inner.childrenRect.width + padding * 2
    implicitHeight: inner.childrenRect.height + padding * 2

    Item {
        id: inner
        anchors.fill: parent
        anchors.margins: root.padding
    }
    CornerCovers {
        radius: root.radius
        backdrop: root.backdrop
    }
    Rectangle {
        visible: root.bordered
        anchors.fill: parent
        radius: root.radius
        color: "transparent"
        border.width: 1
        border.color: Theme.border
    }
}
