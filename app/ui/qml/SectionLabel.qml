import QtQuick
import Vantor.Ui

// A section header in the small body style, with an optional trailing component.
Item {
    id: root

    property string text
    property Component trailing: null

    implicitWidth: Math.ceil(label.implicitWidth) + (trailingLoader.visible ? 8 + trailingLoader.width : 0)
    implicitHeight: Math.max(label.height, trailingLoader.visible ? trailingLoader.height : 0)

    // The label takes what the trailing part leaves, 8 before it; both take whole
    // pixels and are centred on the line.
    Text {
        id: label
        y: Math.round((root.height - height) / 2)
        width: trailingLoader.visible ? trailingLoader.x - 8 : Math.round(root.width)
        height: Math.ceil(implicitHeight)
        text: root.text
        font: Theme.bodySmall.font
        color: Theme.bodySmall.color
        wrapMode: Text.Wrap
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Loader {
        id: trailingLoader
        x: Math.round(root.width - width)
        y: Math.round((root.height - height) / 2)
        width: Math.ceil(implicitWidth)
        height: Math.ceil(implicitHeight)
        active: root.trailing !== null
        visible: active
        sourceComponent: root.trailing
    }
}
