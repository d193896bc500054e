import QtQuick
import Vantor.Ui

// Opens the connection check sheet when the shell asks for the tool "check"; created
// once per shell.
QtObject {
    property Component body: Component { CheckBody {} }
    function launch(args) {
        Sheets.open(body, { titleSource: Texts, titleProperty: "checkTitle" })
    }
}
