import QtQuick
import QtQuick.Layouts
import Vantor.Ui

// A section header in the small body style, with an optional trailing component.
RowLayout {
    id: root

    property string text
    property Component trailing: null

    spacing: 8
    Text {
        Layout.fillWidth: true
        text: root.text
        font: Theme.bodySmall.font
        color: Theme.bodySmall.color
        wrapMode: Text.Wrap
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Loader {
        active: root.trailing !== null
        visible: active
        sourceComponent: root.trailing
    }
}
