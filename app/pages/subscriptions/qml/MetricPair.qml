import QtQuick
import Vantor.Ui

// Two metrics side by side, each half the width less the gap: a label and, under it,
// a value with tabular figures; the right one is aligned to the end. Plain items, as
// every card of the screen carries two.
Item {
    id: pair

    property string leftLabel
    property string leftValue
    property string rightLabel
    property string rightValue
    property bool large: false
    property string namePrefix
    // The fonts of the labels and the values.
    property font labelFont: Theme.font(12, 400, Theme.revision)
    property font valueFont: pair.large ? Theme.font(17, 500, Theme.revision) : Theme.font(13, 400, Theme.revision)

    readonly property real half: (width - 12) / 2

    implicitHeight: leftName.implicitHeight + 4 + leftValueText.implicitHeight

    Text {
        id: leftName
        width: pair.half
        text: pair.leftLabel
        font: pair.labelFont
        color: Theme.secondaryText
        elide: Text.ElideRight
    }
    Text {
        id: leftValueText
        objectName: pair.namePrefix + "-left"
        y: leftName.implicitHeight + 4
        width: pair.half
        text: pair.leftValue
        font: pair.valueFont
        color: Theme.text
        elide: Text.ElideRight
    }
    Text {
        x: pair.width - pair.half
        width: pair.half
        text: pair.rightLabel
        font: pair.labelFont
        color: Theme.secondaryText
        horizontalAlignment: Text.AlignRight
        elide: Text.ElideRight
    }
    Text {
        objectName: pair.namePrefix + "-right"
        x: pair.width - pair.half
        y: leftName.implicitHeight + 4
        width: pair.half
        text: pair.rightValue
        font: pair.valueFont
        color: Theme.text
        horizontalAlignment: Text.AlignRight
        elide: Text.ElideRight
    }
}
