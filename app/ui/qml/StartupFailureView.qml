import QtQuick
import QtQuick.Layouts
import Vantor.Ui

// Shown instead of the shell when the program could not start: the text and a quit
// button, nothing else.
Rectangle {
    objectName: "startup-failure"
    color: Theme.background

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        spacing: 20
        VantorMark {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 44
            Layout.preferredHeight: 44
            color: Theme.error
        }
        Text {
            objectName: "startup-failure-text"
            Layout.fillWidth: true
            text: Shell.startupFailure
            font: Theme.bodyLarge.font
            color: Theme.bodyLarge.color
            lineHeight: Theme.bodyLarge.lineHeight
            lineHeightMode: Text.FixedHeight
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
        VantorButton {
            objectName: "startup-failure-quit"
            Layout.alignment: Qt.AlignHCenter
            primary: true
            destructive: true
            text: Texts.quitApp
            pressAction: () => Shell.quit()
        }
    }
}
