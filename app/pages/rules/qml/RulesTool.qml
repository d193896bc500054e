import QtQuick
import Vantor.Ui
import Vantor.Pages.Rules

// Opens the rules sheet when the shell asks for the tool "rules"; created once per shell.
QtObject {
    id: tool
    function launch(args) {
        Sheets.open(rulesSheet, { titleSource: Texts, titleProperty: "rulesTitle" })
    }
    property Component rulesSheet: Component { RulesSheet {} }
}
