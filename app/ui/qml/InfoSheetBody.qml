import QtQuick
import Vantor.Ui

// The body of an information sheet: one primary button that acknowledges it.
Item {
    property var sheet
    implicitWidth: ok.implicitWidth
    implicitHeight: ok.y + ok.height
    VantorButton {
        id: ok
        objectName: "sheet-ok"
        y: 8
        width: parent.width
        height: Math.ceil(implicitHeight)
        primary: true
        text: Texts.commonOk
        pressAction: () => sheet.finish(true)
    }
}
