import QtQuick
import Vantor.Ui

// The body of an information sheet: one primary button that acknowledges it. What the
// sheet says comes from its argument, in the language of the moment: { key } a text,
// { coreText } a core text (Simplified Chinese), translated.
Item {
    property var sheet
    readonly property var about: parent ? parent.argument : undefined
    property string sheetDescription: !about ? ""
                                     : about.coreText !== undefined ? Texts.coreText(about.coreText, Texts.revision)
                                     : about.key !== undefined ? Texts[about.key] : ""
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
