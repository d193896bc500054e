import QtQuick
import Vantor.Ui

// The brand image at size x size, one image named with the application's name.
Item {
    id: root

    property real size: 34
    readonly property alias status: image.status

    implicitWidth: size
    implicitHeight: size
    Accessible.role: Accessible.Graphic
    Accessible.name: Texts.appName

    Image {
        id: image
        anchors.fill: parent
        sourceSize: Qt.size(root.size * 2, root.size * 2)
        source: "image://assets/brand/vantor-logo.png"
        fillMode: Image.PreserveAspectFit
        smooth: true
        Accessible.ignored: true
    }
}
