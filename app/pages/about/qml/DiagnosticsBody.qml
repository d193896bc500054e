import QtQuick
import QtQuick.Layouts
import Vantor.Ui
import Vantor.Pages.About

// The diagnostics sheet's body: the log text (a selection may run across lines and
// Ctrl+C copies it; the copy button takes the whole text), the kernel line, copy and
// export. Its state lives as long as the sheet.
ColumnLayout {
    id: body
    property var sheet
    readonly property string sheetDescription: Texts.diagWarning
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
        // Lays out a line that shows no selection, for the hits on it.
        TextEdit {
            id: probe
            visible: false
            readOnly: true
            wrapMode: TextEdit.WrapAnywhere
            textFormat: TextEdit.PlainText
            font: Theme.font(12, 400, Theme.revision)
        }
        // One item per line in sight: a long log costs what the card shows. The
        // selection lives in the model, so it runs across lines, built or not.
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
            // No current line: the keys go to the selector, not to a line item.
            currentIndex: -1
            // A plain text per line: a line in the selection gains an editor over it that
            // shows its part, as an editor per line made a long log's first frame slow.
            delegate: Text {
                id: lineItem
                required property int index
                required property string line
                readonly property bool inSelection: diag.hasSelection && index >= diag.selectionFirstLine
                                                    && index <= diag.selectionLastLine
                readonly property int selectionFrom: !inSelection ? -1
                                                     : index === diag.selectionFirstLine ? diag.selectionFirstOffset : 0
                readonly property int selectionTo: !inSelection ? -1
                                                   : index === diag.selectionLastLine ? diag.selectionLastOffset
                                                   : line.length
                // The part of the line shown selected.
                readonly property string selectedText: marked.item ? marked.item.selectedText : ""
                // The editor that lays this line out, for a hit or a caret's place.
                function editor() {
                    if (marked.item)
                        return marked.item
                    probe.width = width
                    probe.text = line
                    return probe
                }
                function positionAt(px, py) { return editor().positionAt(px, py) }
                function positionToRectangle(position) { return editor().positionToRectangle(position) }
                objectName: "diag-line-" + index
                width: logLines.width
                wrapMode: Text.WrapAnywhere
                textFormat: Text.PlainText
                text: line
                font: Theme.font(12, 400, Theme.revision)
                color: marked.item ? "transparent" : Theme.text
                Loader {
                    id: marked
                    active: lineItem.inSelection
                    sourceComponent: TextEdit {
                        function showSelection() {
                            if (lineItem.selectionFrom < 0) {
                                if (selectionStart !== selectionEnd)
                                    deselect()
                            } else if (selectionStart !== lineItem.selectionFrom || selectionEnd !== lineItem.selectionTo) {
                                select(lineItem.selectionFrom, lineItem.selectionTo)
                            }
                        }
                        width: lineItem.width
                        readOnly: true
                        selectByMouse: false
                        activeFocusOnPress: false
                        persistentSelection: true
                        wrapMode: TextEdit.WrapAnywhere
                        textFormat: TextEdit.PlainText
                        text: lineItem.line
                        font: lineItem.font
                        color: Theme.text
                        selectionColor: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.2)
                        selectedTextColor: Theme.text
                        Connections {
                            target: lineItem
                            function onSelectionFromChanged() { showSelection() }
                            function onSelectionToChanged() { showSelection() }
                            // A reused item takes another line: its old selection goes with the old text.
                            function onLineChanged() { showSelection() }
                        }
                        Component.onCompleted: showSelection()
                    }
                }
            }
            MouseArea {
                id: lineSelector
                objectName: "diag-selector"
                parent: logLines
                anchors.fill: parent
                z: 1
                // A drag selects; the wheel still scrolls.
                preventStealing: true
                cursorShape: Qt.IBeamCursor
                Keys.onPressed: (event) => {
                    if (event.matches(StandardKey.Copy) && diag.hasSelection) {
                        diag.copySelection()
                        event.accepted = true
                    } else if (event.matches(StandardKey.SelectAll)) {
                        diag.selectAll()
                        event.accepted = true
                    }
                }

                // The line and offset under a point of the view, held inside the view.
                function spotAt(px, py) {
                    const p = mapToItem(logLines.contentItem, Math.max(0, Math.min(px, width - 1)),
                                        Math.max(0, Math.min(py, height - 1)))
                    const at = logLines.indexAt(p.x, p.y)
                    if (at < 0)
                        return logLines.count > 0 ? { line: logLines.count - 1, offset: 2147483647 } : null
                    const item = logLines.itemAtIndex(at)
                    return item ? { line: at, offset: item.positionAt(p.x - item.x, p.y - item.y) } : null
                }
                onPressed: (mouse) => {
                    lineSelector.forceActiveFocus(Qt.MouseFocusReason)
                    const spot = spotAt(mouse.x, mouse.y)
                    if (spot)
                        diag.selectAt(spot.line, spot.offset, (mouse.modifiers & Qt.ShiftModifier) !== 0)
                }
                onPositionChanged: (mouse) => {
                    const spot = spotAt(mouse.x, mouse.y)
                    if (spot)
                        diag.extendSelection(spot.line, spot.offset)
                }
                // A drag held beyond an edge keeps scrolling that way and carries the selection along.
                Timer {
                    interval: 30
                    repeat: true
                    running: lineSelector.pressed && (lineSelector.mouseY < 0 || lineSelector.mouseY >= lineSelector.height)
                    onTriggered: {
                        const past = lineSelector.mouseY < 0 ? Math.max(-60, Math.min(-4, lineSelector.mouseY))
                                   : Math.min(60, Math.max(4, lineSelector.mouseY - lineSelector.height))
                        const top = logLines.originY
                        const bottom = Math.max(top, logLines.originY + logLines.contentHeight - logLines.height)
                        logLines.contentY = Math.max(top, Math.min(bottom, logLines.contentY + past))
                        const spot = lineSelector.spotAt(lineSelector.mouseX, lineSelector.mouseY)
                        if (spot)
                            diag.extendSelection(spot.line, spot.offset)
                    }
                }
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
