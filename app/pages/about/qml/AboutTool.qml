import QtQuick
import Vantor.Ui

// Opens the about sheets when the shell asks for the tool "about"; created once per shell.
QtObject {
    function launch(args) {
    }
}
