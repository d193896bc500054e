import QtQuick
import Vantor.Ui

// Mutually exclusive options on a track: a row, or stacked when the width is too small
// for the text scale. `options` is a list of { value, label, shortLabel (optional) }.
Item {
    id: root

    property var options: []
    property var current
    property var changeAction: null
    property bool compact: false

    readonly property int count: options.length
    readonly property var fullLabels: options.map(o => o.label)
    readonly property font labelFont: Theme.font(14, Theme.highContrast ? 600 : 500, Theme.revision)
    readonly property font idleFont: Theme.font(14, 400, Theme.revision)
    // Equal shares in a row, or stacked below 76 per option at the text scale; the
    // labels fit themselves, so no word breaks.
    readonly property var layout: Rules.segmentLayout(fullLabels, options.map(o => o.shortLabel || ""), labelFont,
                                                      width, Theme.textScale, compact)
    readonly property bool stacked: layout.stacked
    readonly property bool shortLabels: layout.shortLabels
    readonly property int selectedIndex: options.findIndex(o => o.value === current)
    // Labels wrap between words at their full size; every option grows to the tallest one.
    readonly property real optionHeight: {
        let tallest = 0
        for (let i = 0; i < repeater.count; ++i) {
            const option = repeater.itemAt(i)
            if (option) tallest = Math.max(tallest, option.labelHeight)
        }
        return Math.max(Rules.minTarget, Math.ceil(tallest) + 8)
    }
    // The width in which no word of a full label has to break.
    readonly property real wordsFitWidth: Rules.segmentWordsFitWidth(fullLabels, labelFont, compact)

    implicitWidth: 240
    implicitHeight: track.height

    Rectangle {
        id: track
        width: root.width
        height: (root.stacked ? root.count * (root.optionHeight + 3) - 3 : root.optionHeight) + 6
        radius: 10
        color: Theme.subtleFill

        // The raised chip's faint shadow in the light look.
        Rectangle {
            objectName: "segment-chip-shadow"
            visible: chip.visible && !Theme.dark && !Theme.highContrast
            x: chip.x
            y: chip.y + 1
            width: chip.width
            height: chip.height
            radius: chip.radius
            color: Qt.rgba(0, 0, 0, 0.07)
        }
        Rectangle {
            id: chip
            objectName: "segment-chip"
            visible: root.selectedIndex >= 0
            x: root.layout.offsets[Math.max(0, root.selectedIndex)] ?? 3
            y: 3 + (root.stacked ? Math.max(0, root.selectedIndex) * (root.optionHeight + 3) : 0)
            width: root.layout.widths[Math.max(0, root.selectedIndex)] ?? 0
            height: root.optionHeight
            radius: 8
            color: Theme.chip
            border.width: Theme.highContrast ? 1.5 : 0
            border.color: Theme.accent
            Behavior on x { NumberAnimation { duration: Theme.motion(160); easing.type: Easing.OutCubic } }
            Behavior on y { NumberAnimation { duration: Theme.motion(160); easing.type: Easing.OutCubic } }
        }

        Repeater {
            id: repeater
            model: root.options
            delegate: VantorButtonBase {
                id: option
                required property var modelData
                required property int index
                readonly property bool selected: index === root.selectedIndex
                readonly property real labelHeight: label.implicitHeight
                objectName: root.objectName + "-option-" + index
                x: root.layout.offsets[index] ?? 3
                y: 3 + (root.stacked ? index * (root.optionHeight + 3) : 0)
                width: root.layout.widths[index] ?? 0
                height: root.optionHeight
                leftPadding: root.compact ? 8 : 12
                rightPadding: root.compact ? 8 : 12
                focusPolicy: Qt.StrongFocus
                onClicked: if (root.changeAction) root.changeAction(modelData.value)
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                Accessible.role: Accessible.Button
                Accessible.name: label.text
                Accessible.checkable: true
                Accessible.checked: selected
                background: Rectangle {
                    radius: 8
                    color: "transparent"
                    border.width: option.visualFocus ? 1.5 : 0
                    border.color: Theme.accent
                }
                contentItem: VantorFitLabel {
                    id: label
                    objectName: option.objectName + "-label"
                    text: root.shortLabels && option.modelData.shortLabel ? option.modelData.shortLabel
                                                                        : option.modelData.label
                    textStyle: Theme.labelLarge
                    font: option.selected ? root.labelFont : root.idleFont
                    color: option.selected ? Theme.text : Theme.secondaryText
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
            }
        }
    }
}
