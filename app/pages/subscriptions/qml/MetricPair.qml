import QtQuick
import QtQuick.Layouts
import Vantor.Ui

// Two metrics side by side: a label and, under it, a value with tabular figures; the
// right one is aligned to the end.
RowLayout {
    id: pair

    property string leftLabel
    property string leftValue
    property string rightLabel
    property string rightValue
    property bool large: false
    property string namePrefix

    spacing: 12

    Repeater {
        model: [
            { label: pair.leftLabel, value: pair.leftValue, end: false, part: "left" },
            { label: pair.rightLabel, value: pair.rightValue, end: true, part: "right" },
        ]
        ColumnLayout {
            required property var modelData
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            spacing: 4
            Text {
                Layout.fillWidth: true
                text: modelData.label
                font: Theme.font(12, 400, Theme.revision)
                color: Theme.secondaryText
                horizontalAlignment: modelData.end ? Text.AlignRight : Text.AlignLeft
                elide: Text.ElideRight
            }
            Text {
                objectName: pair.namePrefix + "-" + modelData.part
                Layout.fillWidth: true
                text: modelData.value
                font: pair.large ? Theme.font(17, 500, Theme.revision) : Theme.font(13, 400, Theme.revision)
                color: Theme.text
                horizontalAlignment: modelData.end ? Text.AlignRight : Text.AlignLeft
                elide: Text.ElideRight
            }
        }
    }
}
