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
        if (args && args.editing) {
            openEditor("", args.editing)
            return
        }
        if (args && args.link !== undefined) {
            openEditor(args.link, null)
            return
        }
        Sheets.open(chooser, { titleSource: Texts, titleProperty: "addSubscription" }, result => {
            if (result === "link") openEditor("", null)
            else if (result === "scan") openScan()
        })
    }

    // Every link editor, the user's own included, holds back a link arriving from
    // outside until it closes, so that no second editor opens on top of it.
    function openEditor(link, editing) {
        editorLink = link
        editorEditing = editing
        const before = Sheets.depth
        Shell.importEditorOpened()
        Sheets.open(editor, { titleSource: Texts, titleProperty: editing ? "editSubscription" : "importLink" },
                    () => Shell.importEditorClosed())
        // No sheet could open (no window yet): the editor counts as closed at once.
        if (Sheets.depth === before) Shell.importEditorClosed()
    }

    function openScan() {
        Sheets.open(qrSheet, { titleSource: Texts, titleProperty: "scanAdd" }, result => {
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
