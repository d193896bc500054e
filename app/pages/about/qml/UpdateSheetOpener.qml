import QtQuick
import Vantor.Ui
import Vantor.Pages.About

// Opens the update sheet: a live title, not dismissible for a forced offer (no close
// control, Escape ignored), never closed by a tap beside it. The closing rule runs
// after every close, then `onClosed`.
QtObject {
    property Component body: Component { UpdateBody {} }
    property Component modelType: Component { UpdateSheetModel { shell: Shell } }

    function open(onClosed) {
        const model = modelType.createObject(null)
        Sheets.open(body, {
            titleSource: model,
            titleProperty: "title",
            dismissible: !model.forced,
            barrierDismissible: false
        }, () => {
            model.closed()
            model.destroy()
            if (onClosed)
                onClosed()
        })
    }
}
