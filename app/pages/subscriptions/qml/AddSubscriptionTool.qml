import QtQuick
import Vantor.Ui
import Vantor.Pages.Subscriptions

// The add-subscription flow, opened through Shell.openTool("addSubscription"): the
// chooser, then the link editor or the QR sheet and the editor. With args {link} (a
// link handed in from outside) it opens the editor holding that link; nothing is
// imported before the user presses the import button.
QtObject {
    id: tool

    property string editorLink
    property var editorEditing: null

    function launch(args) {
        if (args && args.link !== undefined) {
            openEditor(args.link, null, () => Shell.importEditorClosed())
            return
        }
        Sheets.open(chooser, { title: Texts.addSubscription, description: Texts.addSubscriptionHint }, result => {
            if (result === "link") openEditor("", null)
            else if (result === "scan") openScan()
        })
    }

    function openEditor(link, editing, onClosed) {
        editorLink = link
        editorEditing = editing
        const before = Sheets.depth
        Sheets.open(editor, { title: editing ? Texts.editSubscription : Texts.importLink }, () => {
            if (onClosed) onClosed()
        })
        // No sheet could open (no window yet): the editor counts as closed at once.
        if (Sheets.depth === before && onClosed) onClosed()
    }

    function openScan() {
        Sheets.open(qrSheet, { title: Texts.scanAdd }, result => {
            if (typeof result === "string" && result.length > 0) openEditor(result, null)
        })
    }

    property Component chooser: Component { AddChooser {} }
    property Component editor: Component {
        SubscriptionEditor {
            initialUrl: tool.editorLink
            editing: tool.editorEditing
        }
    }
    property Component qrSheet: Component { QrSheet {} }
}
