import QtQuick
import Vantor.Ui

// An opaque rounded surface; children are laid out inside the padding.
Rectangle {
    id: root

    default property alias content: inner.data
    property real padding: 0
    property bool bordered: false

    radius: 12
    color: Theme.surface
    border.width: bordered ? 1 : 0
    border.color: Theme.border
    implicitWidth: inner.childrenRect.width + padding * 2
    implicitHeight: inner.childrenRect.height + padding * 2

    Item {
        id: inner
        anchors.fill: parent
        anchors.margins: root.padding
    }
}
