import QtQuick
import Vantor.Ui
import Vantor.Pages.About

// The update sheet the shell's prompt opens (tool "update"); tells the shell when it
// has closed.
QtObject {
    property UpdateSheetOpener opener: UpdateSheetOpener {}
    function launch(args) {
        opener.open(() => Shell.updateSheetClosed())
    }
}
