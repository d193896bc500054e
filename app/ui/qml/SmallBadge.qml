import QtQuick
import Vantor.Ui

// A very small accent label on an accent-tinted pill.
Rectangle {
    id: root
    property string text
    implicitWidth: label.implicitWidth + 10
    implicitHeight: label.implicitHeight + 4
    radius: 5
    color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.09)
    Text {
        id: label
        objectName: root.objectName + "-text"
        anchors.centerIn: parent
        text: root.text
        font: Theme.font(9, 600, Theme.revision)
        color: Theme.accent
    }
}
