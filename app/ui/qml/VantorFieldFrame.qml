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
    // The height the label needs at rest inside the field's padding.
    readonly property real restingLabelHeight: label.length > 0 ? restMeasure.implicitHeight : 0
    readonly property real restX: field ? field.leftPadding : 14
    readonly property real restY: field ? field.topPadding : 14
    readonly property real restWidth: Math.max(0, width - restX - (field ? field.rightPadding : 14))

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
        x: frame.floating ? 12 : frame.restX
        y: frame.floating ? -Math.round(height / 2) : frame.restY
        // At rest it wraps within the field's text area and is cut to its height;
        // floated it takes one line.
        width: frame.floating ? Math.min(floatMeasure.implicitWidth, frame.width - x - 12) : frame.restWidth
        height: frame.floating ? floatMeasure.implicitHeight
              : Math.max(restMeasure.lineHeight, frame.height - frame.restY - (frame.field ? frame.field.bottomPadding : 14))
        wrapMode: frame.floating ? Text.NoWrap : Text.Wrap
        elide: Text.ElideRight
        font: frame.floating ? Theme.bodySmall.font : Theme.bodyMedium.font
        color: frame.error ? Theme.error : frame.focused ? Theme.accent : Theme.secondaryText
        Behavior on y {
            enabled: !Theme.reducedMotion
            NumberAnimation { duration: 150; easing.type: Easing.OutCubic }
        }
    }
    Text {
        // The label as it stands at rest, for a field that grows to show it whole.
        id: restMeasure
        readonly property real lineHeight: lineCount > 0 ? implicitHeight / lineCount : implicitHeight
        visible: false
        text: frame.label
        width: frame.restWidth
        wrapMode: Text.Wrap
        font: Theme.bodyMedium.font
    }
    Text {
        // The label floated: one line in the small style.
        id: floatMeasure
        visible: false
        text: frame.label
        font: Theme.bodySmall.font
    }
}
