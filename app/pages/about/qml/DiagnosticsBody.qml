import QtQuick
import QtQuick.Layouts
import Vantor.Ui
import Vantor.Pages.About

// The diagnostics sheet's body: the log text (each line selectable; copy takes the
// whole text), the kernel line, copy and export. Its state lives as long as the sheet.
ColumnLayout {
    id: body
    property var sheet
    spacing: 10

    DiagnosticsModel { id: diag; shell: Shell; clipboard: Clipboard }

    Text {
        objectName: "diag-empty"
        visible: diag.empty
        Layout.fillWidth: true
        text: Texts.diagEmpty
        font: Theme.bodyMedium.font
        color: Theme.secondaryText
        wrapMode: Text.Wrap
    }
    VantorCard {
        backdrop: Theme.surface
        visible: !diag.empty
        Layout.fillWidth: true
        implicitHeight: Math.min(diag.hasText ? logLines.contentHeight : status.implicitHeight, 360) + 32
        color: Theme.subtleFill
        Text {
            id: status
            objectName: "diag-status"
            visible: !diag.hasText
            x: 16
            y: 16
            width: parent.width - 32
            wrapMode: Text.WrapAnywhere
            text: diag.failed ? Texts.diagReadFailed : diag.loading ? Texts.diagReading : ""
            font: Theme.font(12, 400, Theme.revision)
            color: Theme.text
        }
        // One item per line in sight: a long log costs what the card shows.
        ListView {
            id: logLines
            objectName: "diag-scroller"
            visible: diag.hasText
            x: 16
            y: 16
            width: parent.width - 32
            height: parent.height - 32
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            reuseItems: true
            model: diag.hasText ? diag.lines : null
            delegate: TextEdit {
                required property int index
                required property string line
                objectName: "diag-line-" + index
                width: logLines.width
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
                textFormat: TextEdit.PlainText
                text: line
                font: Theme.font(12, 400, Theme.revision)
                color: Theme.text
                selectionColor: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.2)
                selectedTextColor: Theme.text
            }
        }
    }
    TextEdit {
        objectName: "diag-kernel"
        Layout.fillWidth: true
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        text: diag.kernelLine
        font: Theme.bodySmall.font
        color: Theme.secondaryText
    }
    VantorButton {
        objectName: "diag-copy"
        Layout.fillWidth: true
        primary: true
        text: diag.copied ? Texts.diagCopied : Texts.diagCopy
        pressAction: diag.hasText ? () => diag.copy() : null
    }
    VantorButton {
        objectName: "diag-export"
        Layout.fillWidth: true
        text: diag.exporting ? Texts.diagExporting : Texts.diagExport
        pressAction: diag.hasText && !diag.exporting ? () => diag.exportLog() : null
    }
    TextEdit {
        objectName: "diag-export-result"
        visible: text.length > 0
        Layout.fillWidth: true
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        text: diag.resultText
        font: Theme.bodySmall.font
        color: Theme.text
    }
    Text {
        objectName: "diag-export-error"
        visible: text.length > 0
        Layout.fillWidth: true
        text: diag.errorText
        font: Theme.bodySmall.font
        color: Theme.error
        wrapMode: Text.Wrap
    }
}
