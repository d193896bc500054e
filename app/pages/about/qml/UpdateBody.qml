import QtQuick
import QtQuick.Layouts
import Vantor.Ui
import Vantor.Pages.About

// The update sheet's body, following the center's state. Its buttons close the sheet
// themselves, also a sheet that refuses Escape: a withdrawn forced offer still ends.
ColumnLayout {
    id: body
    property var sheet
    readonly property var update: sheet ? sheet.titleSource : null
    spacing: 10

    // No offer: the error and the acknowledge button.
    ColumnLayout {
        visible: body.update !== null && body.update.kind === "failed"
        Layout.fillWidth: true
        spacing: 10
        Text {
            objectName: "update-failed-error"
            visible: text.length > 0
            Layout.fillWidth: true
            text: body.update ? body.update.error : ""
            font: Theme.bodySmall.font
            color: Theme.bodySmall.color
            wrapMode: Text.Wrap
        }
        VantorButton {
            objectName: "update-ok"
            Layout.fillWidth: true
            primary: true
            text: Texts.commonOk
            pressAction: () => body.sheet.finish(true)
        }
    }

    ColumnLayout {
        visible: body.update !== null && body.update.kind === "permission"
        Layout.fillWidth: true
        spacing: 10
        Text {
            objectName: "update-permission-body"
            Layout.fillWidth: true
            text: Texts.updatePermissionBody
            font: Theme.bodyMedium.font
            color: Theme.text
            wrapMode: Text.Wrap
        }
        Text {
            visible: text.length > 0
            Layout.fillWidth: true
            text: body.update ? body.update.error : ""
            font: Theme.bodySmall.font
            color: Theme.error
            wrapMode: Text.Wrap
        }
        VantorButton {
            objectName: "update-permission-open"
            Layout.fillWidth: true
            primary: true
            text: Texts.updatePermissionOpen
            pressAction: () => body.update.requestPermission()
        }
        VantorButton {
            objectName: "update-permission-later"
            visible: body.update !== null && !body.update.forced
            Layout.fillWidth: true
            text: Texts.updateLater
            pressAction: () => {
                body.update.later()
                body.sheet.finish(false)
            }
        }
    }

    ColumnLayout {
        visible: body.update !== null && body.update.kind === "metered"
        Layout.fillWidth: true
        spacing: 10
        Text {
            objectName: "update-metered-body"
            Layout.fillWidth: true
            text: body.update ? body.update.meteredBody : ""
            font: Theme.bodyMedium.font
            color: Theme.text
            wrapMode: Text.Wrap
        }
        VantorButton {
            objectName: "update-metered-continue"
            Layout.fillWidth: true
            primary: true
            text: Texts.updateMeteredContinue
            pressAction: () => body.update.confirmMetered()
        }
        VantorButton {
            objectName: "update-metered-cancel"
            Layout.fillWidth: true
            text: Texts.commonCancel
            pressAction: () => body.update.cancelMetered()
        }
    }

    ColumnLayout {
        visible: body.update !== null && body.update.kind === "offer"
        Layout.fillWidth: true
        spacing: 10
        Text {
            objectName: "update-version-line"
            visible: text.length > 0
            Layout.fillWidth: true
            text: body.update ? body.update.versionLine : ""
            font: Theme.bodyMedium.font
            color: Theme.text
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "update-forced-hint"
            visible: body.update !== null && body.update.forced
            Layout.fillWidth: true
            text: Texts.updateForcedHint
            font: Theme.bodySmall.font
            color: Theme.warning
            wrapMode: Text.Wrap
        }
        SectionLabel {
            visible: notes.text.length > 0
            Layout.fillWidth: true
            text: Texts.updateNotesHeading
        }
        VantorCard {
            backdrop: Theme.surface
            visible: notes.text.length > 0
            Layout.fillWidth: true
            implicitHeight: notes.implicitHeight + 28
            Text {
                id: notes
                objectName: "update-notes"
                x: 14
                y: 14
                width: parent.width - 28
                text: body.update ? body.update.notes : ""
                font: Theme.bodyMedium.font
                color: Theme.text
                lineHeight: 1.3
                wrapMode: Text.Wrap
            }
        }
        Text {
            objectName: "update-error"
            visible: text.length > 0
            Layout.fillWidth: true
            text: body.update ? body.update.error : ""
            font: Theme.bodySmall.font
            color: Theme.error
            wrapMode: Text.Wrap
        }
        VantorButton {
            objectName: "update-main"
            Layout.fillWidth: true
            primary: true
            text: body.update ? body.update.mainLabel : ""
            pressAction: body.update && body.update.mainEnabled ? () => body.update.start() : null
        }
        VantorButton {
            objectName: "update-background"
            visible: body.update !== null && body.update.showsBackground
            Layout.fillWidth: true
            text: Texts.updateDownloadInBackground
            pressAction: () => {
                body.update.background()
                body.sheet.finish(false)
            }
        }
        VantorButton {
            objectName: "update-later"
            visible: body.update !== null && body.update.showsLaterAndIgnore
            Layout.fillWidth: true
            text: Texts.updateLater
            pressAction: () => {
                body.update.later()
                body.sheet.finish(false)
            }
        }
        VantorButton {
            objectName: "update-ignore"
            visible: body.update !== null && body.update.showsLaterAndIgnore
            Layout.fillWidth: true
            text: Texts.updateIgnore
            pressAction: () => {
                body.update.ignore()
                body.sheet.finish(false)
            }
        }
    }
}
