import QtQuick
import Vantor.Ui

// The mark of a choice row: a fixed slot, so marked and unmarked rows line up.
Item {
    property bool marked: false
    implicitWidth: 20
    implicitHeight: 20
    VantorIcon {
        objectName: parent.objectName + "-icon"
        anchors.centerIn: parent
        width: 18
        height: 18
        visible: parent.marked
        name: "tick"
        color: Theme.accent
    }
}
