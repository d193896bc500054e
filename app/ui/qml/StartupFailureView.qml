import QtQuick
import Vantor.Ui

// Shown instead of the shell when the program could not start: the text and a quit
// button, nothing else.
Rectangle {
    objectName: "startup-failure"
    color: Theme.background

    // Mark, text and button 20 apart, centred on whole pixels; a button wider than the
    // column widens the line they are centred on.
    Item {
        id: column
        readonly property real lineWidth: Math.max(width, quit.width)
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        height: failureText.y + failureText.height + 20 + quit.height
        VantorMark {
            x: Math.round((column.lineWidth - width) / 2)
            width: 44
            height: 44
            color: Theme.error
        }
        Text {
            id: failureText
            objectName: "startup-failure-text"
            y: 44 + 20
            width: column.lineWidth
            height: Math.ceil(implicitHeight)
            text: Shell.startupFailure
            font: Theme.bodyLarge.font
            color: Theme.bodyLarge.color
            lineHeight: Theme.bodyLarge.lineHeight
            lineHeightMode: Text.FixedHeight
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
        VantorButton {
            id: quit
            objectName: "startup-failure-quit"
            x: Math.round((column.lineWidth - width) / 2)
            y: failureText.y + failureText.height + 20
            width: Math.ceil(implicitWidth)
            height: Math.ceil(implicitHeight)
            primary: true
            destructive: true
            text: Texts.quitApp
            pressAction: () => Shell.quit()
        }
    }
}
