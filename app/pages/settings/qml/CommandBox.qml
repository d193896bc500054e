import QtQuick
import Vantor.Ui

// One selectable command (or address) on the subtle fill.
Rectangle {
    id: box
    property alias text: field.text
    property alias textItem: field
    property string family
    property real pixelSize: 12.5
    property bool strong: false

    implicitHeight: field.implicitHeight + 20
    radius: 10
    color: Theme.subtleFill

    TextEdit {
        id: field
        objectName: box.objectName.length > 0 ? box.objectName.replace("-box", "") : ""
        x: 12
        y: 10
        width: box.width - 24
        readOnly: true
        selectByMouse: true
        selectByKeyboard: true
        wrapMode: TextEdit.WrapAnywhere
        font.family: box.family
        font.pixelSize: box.pixelSize * Theme.textScale
        font.weight: box.strong ? Font.DemiBold : Font.Normal
        color: Theme.text
        selectionColor: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.3)
        selectedTextColor: Theme.text
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
