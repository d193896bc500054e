import QtQuick
import QtQuick.Layouts
import Vantor.Ui

// The body of an information sheet: one primary button that acknowledges it.
ColumnLayout {
    property var sheet
    spacing: 0
    VantorButton {
        objectName: "sheet-ok"
        Layout.fillWidth: true
        Layout.topMargin: 8
        primary: true
        text: Texts.commonOk
        pressAction: () => sheet.finish(true)
    }
}
