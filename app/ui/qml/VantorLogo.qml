import QtQuick
import Vantor.Ui

// The brand image at size x size, one image named with the application's name.
Image {
    property real size: 34

    width: size
    height: size
    sourceSize: Qt.size(size * 2, size * 2)
    source: "qrc:/assets/brand/vantor-logo.png"
    fillMode: Image.PreserveAspectFit
    smooth: true
    Accessible.role: Accessible.Graphic
    Accessible.name: Texts.appName
}
