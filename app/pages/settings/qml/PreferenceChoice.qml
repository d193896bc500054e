import QtQuick
import QtQuick.Layouts
import Vantor.Ui

// A larger choice row: title over a hint, the mark at the right; one press target.
VantorButtonBase {
    id: root

    property string title
    property string hint
    property bool selected: false
    property var chooseAction: null

    Layout.fillWidth: true
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    implicitHeight: Math.max(Rules.minTarget, content.implicitHeight + 24)
    leftPadding: 16
    rightPadding: 14
    onClicked: if (chooseAction) chooseAction()
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    Accessible.role: Accessible.RadioButton
    Accessible.checkable: true
    Accessible.checked: selected
    Accessible.name: title

    background: Rectangle {
        color: root.visualFocus ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.12)
             : root.down ? Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.08)
             : root.hovered ? Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.04) : "transparent"
        Behavior on color { ColorAnimation { duration: Theme.motion(200) } }
    }
    contentItem: RowLayout {
        id: content
        spacing: 12
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                objectName: root.objectName + "-title"
                Layout.fillWidth: true
                text: root.title
                font: Theme.font(14, 500, Theme.revision)
                color: Theme.text
                wrapMode: Text.Wrap
            }
            Text {
                objectName: root.objectName + "-hint"
                Layout.fillWidth: true
                text: root.hint
                font: Theme.font(12, 400, Theme.revision)
                color: Theme.secondaryText
                lineHeight: 1.6
                wrapMode: Text.Wrap
            }
        }
        ChoiceCheck {
            objectName: root.objectName + "-mark"
            marked: root.selected
        }
    }
}
