import QtQuick
import Vantor.Ui

// The frame behind a text field: surface fill, an outline at rest, 1.5 wide in the
// accent colour when focused, in the error colour when the field is in error, and the
// field's label: inside the field where its text would stand while the field is empty
// and unfocused, floated up over the outline otherwise. The hint shows only under a
// floated label (bind the field's placeholder to `shownHint`).
Rectangle {
    id: frame
    property Item field
    property bool error: false
    property string label
    property string hint
    readonly property bool focused: field ? field.activeFocus : false
    readonly property bool floating: label.length === 0 || focused || (field !== null && field.text.length > 0)
    readonly property string shownHint: floating ? hint : ""

    implicitHeight: 44
    radius: 10
    color: Theme.fieldFill
    border.width: focused ? 1.5 : 1
    border.color: error ? Theme.fieldErrorOutline : focused ? Theme.fieldFocusOutline : Theme.fieldOutline

    Rectangle {
        // Cuts the outline behind the floated label.
        visible: frame.floating && labelText.text.length > 0
        x: labelText.x - 4
        y: labelText.y
        width: labelText.width + 8
        height: labelText.height
        color: frame.color
    }
    Text {
        id: labelText
        objectName: frame.field && frame.field.objectName.length > 0 ? frame.field.objectName + "-label" : ""
        readonly property bool floating: frame.floating
        visible: text.length > 0
        text: frame.label
        x: frame.floating ? 12 : (frame.field ? frame.field.leftPadding : 14)
        y: frame.floating ? -Math.round(height / 2) : (frame.field ? frame.field.topPadding : 14)
        width: Math.min(implicitWidth, frame.width - x - 12)
        elide: Text.ElideRight
        font: frame.floating ? Theme.bodySmall.font : Theme.bodyMedium.font
        color: frame.error ? Theme.error : frame.focused ? Theme.accent : Theme.secondaryText
        Behavior on y {
            enabled: !Theme.reducedMotion
            NumberAnimation { duration: 150; easing.type: Easing.OutCubic }
        }
    }
}
