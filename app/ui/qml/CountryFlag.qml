import QtQuick
import Vantor.Ui

// A server's country flag (22 x 16), or the globe without a code or a picture for it.
Item {
    id: root
    property string code
    readonly property string source: Rules.flagSource(code)
    readonly property bool globe: source.length === 0
    implicitWidth: 22
    implicitHeight: 16

    Image {
        objectName: root.objectName + "-image"
        visible: !root.globe
        anchors.fill: parent
        source: root.source
        sourceSize: Qt.size(44, 32)
        fillMode: Image.PreserveAspectCrop
        // Read and drawn on Qt Quick's image thread: a group opening on a dozen countries
        // would otherwise decode each picture (and load the SVG plug-in) in its turn.
        asynchronous: true
        layer.enabled: false
    }
    Rectangle {
        // Slightly rounded corners over the picture's edge.
        visible: !root.globe
        anchors.fill: parent
        radius: 3
        color: "transparent"
        border.width: 1
        border.color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.18)
    }
    // Made only for a row that shows it: most servers have a flag.
    Loader {
        active: root.globe
        visible: active
        anchors.centerIn: parent
        width: 18
        height: 18
        sourceComponent: VantorIcon {
            objectName: root.objectName + "-globe"
            name: "globe"
            color: Theme.secondaryText
        }
    }
}
