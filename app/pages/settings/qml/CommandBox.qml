import QtQuick
import Vantor.Ui

// One selectable command (or address) on the subtle fill. A command stays on one
// line and scrolls sideways when the box is narrower: wrapping would cut it after
// the "//" of an address, where a reader takes it for two commands.
Rectangle {
    id: box
    property alias text: field.text
    property alias textItem: field
    property string family
    property real pixelSize: 12.5
    property bool strong: false
    readonly property bool scrolls: field.implicitWidth > line.width + 1

    implicitHeight: field.implicitHeight + 20 + (scrolls ? 10 : 0)
    radius: 10
    color: Theme.subtleFill

    Flickable {
        id: line
        objectName: box.objectName.length > 0 ? box.objectName.replace("-box", "-scroller") : ""
        x: 12
        y: 10
        width: box.width - 24
        height: field.implicitHeight + (box.scrolls ? 10 : 0)
        clip: true
        contentWidth: field.implicitWidth
        contentHeight: field.implicitHeight
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        VantorScrollBar {
            id: bar
            flickable: line
            orientation: Qt.Horizontal
            policy: box.scrolls ? VantorScrollBar.AlwaysOn : VantorScrollBar.AlwaysOff
            padding: 0
            thickness: 4
            color: bar.pressed ? Theme.secondaryText : Theme.muted
            shownOpacity: 1
        }

        TextEdit {
            id: field
            objectName: box.objectName.length > 0 ? box.objectName.replace("-box", "") : ""
            readOnly: true
            selectByMouse: true
            selectByKeyboard: true
            wrapMode: TextEdit.NoWrap
            font.family: box.family
            font.pixelSize: box.pixelSize * Theme.textScale
            font.weight: box.strong ? Font.DemiBold : Font.Normal
            color: Theme.text
            selectionColor: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.2)
            selectedTextColor: Theme.text
            // Selecting brings the cursor's end into view; a fresh command shows its start.
            onTextChanged: line.contentX = 0
            onCursorRectangleChanged: {
                if (!activeFocus && selectedText.length === 0)
                    return
                if (cursorRectangle.x < line.contentX)
                    line.contentX = cursorRectangle.x
                else if (cursorRectangle.x > line.contentX + line.width)
                    line.contentX = cursorRectangle.x - line.width
            }
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
