import QtQuick
import QtQuick.Layouts
import Vantor.Ui

// Confirms removing a subscription: closes with true, or false on cancel.
ColumnLayout {
    id: confirm
    property var sheet
    spacing: 10

    Text {
        Layout.fillWidth: true
        text: Texts.removeHint
        font: Theme.bodySmall.font
        color: Theme.bodySmall.color
        wrapMode: Text.Wrap
    }
    VantorButton {
        objectName: "remove-confirm"
        Layout.fillWidth: true
        primary: true
        destructive: true
        text: Texts.removeSubscription
        pressAction: () => confirm.sheet.finish(true)
    }
    VantorButton {
        objectName: "remove-cancel"
        Layout.fillWidth: true
        text: Texts.commonCancel
        pressAction: () => confirm.sheet.finish(false)
    }
}
