import QtQuick
import QtQuick.Layouts
import Vantor.Ui
import Vantor.Pages.Subscriptions

// The QR sheet: drop or choose an image; once a link is recognised its preview, and
// confirming closes the sheet with the full link.
ColumnLayout {
    id: qr
    property var sheet
    spacing: 10

    QrSheetState {
        id: state
        texts: Texts
        devices: SubscriptionDevices
    }
    readonly property alias state: state
    readonly property bool recognized: state.link.length > 0

    Rectangle {
        id: dropZone
        objectName: "qr-drop-zone"
        visible: !qr.recognized
        Layout.fillWidth: true
        implicitHeight: dropColumn.implicitHeight + 48
        radius: 17
        color: state.dragging ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.1) : Theme.subtleFill
        border.width: state.dragging ? 1 : 0
        border.color: Theme.accent

        DropArea {
            objectName: "qr-drop-area"
            anchors.fill: parent
            onEntered: drag => { state.dragging = drag.hasUrls }
            onExited: state.dragging = false
            onDropped: drop => {
                state.drop(drop.urls)
                drop.acceptProposedAction()
            }
        }

        ColumnLayout {
            id: dropColumn
            anchors.centerIn: parent
            width: parent.width - 40
            spacing: 12
            VantorIcon {
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 34
                Layout.preferredHeight: 34
                name: "scan"
                color: Theme.accent
            }
            Text {
                objectName: "qr-drop-text"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: state.busy ? Texts.qrRecognizing : Texts.qrDropHint
                font: Theme.bodyMedium.font
                color: Theme.text
                wrapMode: Text.Wrap
            }
            VantorButton {
                objectName: "qr-choose"
                Layout.alignment: Qt.AlignHCenter
                primary: true
                iconName: "image"
                text: Texts.qrChooseImage
                pressAction: state.busy ? null : () => state.pick()
            }
        }
    }

    Text {
        objectName: "qr-error"
        visible: state.error.length > 0 && !qr.recognized
        Layout.fillWidth: true
        text: state.error
        font: Theme.bodySmall.font
        color: Theme.error
        wrapMode: Text.Wrap
    }
    Text {
        visible: !qr.recognized
        Layout.fillWidth: true
        text: Texts.qrLocalOnly
        font: Theme.bodySmall.font
        color: Theme.bodySmall.color
        wrapMode: Text.Wrap
    }

    SectionLabel {
        visible: qr.recognized
        Layout.fillWidth: true
        text: Texts.qrRecognized
    }
    VantorCard {
        backdrop: Theme.surface
        visible: qr.recognized
        Layout.fillWidth: true
        implicitHeight: previewText.implicitHeight + 28
        TextEdit {
            id: previewText
            objectName: "qr-preview"
            x: 14
            y: 14
            width: parent.width - 28
            readOnly: true
            selectByMouse: true
            text: state.preview
            font: Theme.bodyMedium.font
            color: Theme.text
            wrapMode: TextEdit.WrapAnywhere
        }
    }
    Text {
        visible: qr.recognized
        Layout.fillWidth: true
        text: Texts.qrConfirmHint
        font: Theme.bodySmall.font
        color: Theme.bodySmall.color
        wrapMode: Text.Wrap
    }
    VantorButton {
        objectName: "qr-confirm"
        visible: qr.recognized
        Layout.fillWidth: true
        primary: true
        text: Texts.qrConfirmImport
        pressAction: () => qr.sheet.finish(state.link)
    }
    VantorButton {
        objectName: "qr-change"
        visible: qr.recognized
        Layout.fillWidth: true
        text: Texts.qrChangeImage
        pressAction: () => state.pick()
    }
}
