import QtQuick
import Vantor.Ui

// Opens the check sheets when the shell asks for the tool "check"; created once per shell.
QtObject {
    function launch(args) {
    }
}
