import QtQuick
import Vantor.Ui
import Vantor.Pages.About

// Opens the about sheet when the shell asks for the tool "about"; created once per shell.
QtObject {
    property Component body: Component { AboutBody {} }
    function launch(args) {
        Sheets.open(body, { titleSource: Texts, titleProperty: "aboutTitle" })
    }
}
