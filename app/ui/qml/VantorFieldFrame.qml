import QtQuick
import Vantor.Ui

// The frame behind a text field: surface fill, an outline at rest, 1.5 wide in the
// accent colour when focused, in the error colour when the field is in error.
Rectangle {
    property Item field
    property bool error: false
    readonly property bool focused: field ? field.activeFocus : false

    implicitHeight: 44
    radius: 10
    color: Theme.fieldFill
    border.width: focused ? 1.5 : 1
    border.color: error ? Theme.fieldErrorOutline : focused ? Theme.fieldFocusOutline : Theme.fieldOutline
}
