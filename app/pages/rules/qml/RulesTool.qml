import QtQuick
import Vantor.Ui

// Opens the rules sheets when the shell asks for the tool "rules"; created once per shell.
QtObject {
    function launch(args) {
    }
}
