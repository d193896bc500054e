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
    readonly property bool stacked: Rules.segmentStacked(count, width, Theme.textScale)
    readonly property var fullLabels: options.map(o => o.label)
    readonly property bool hasShortLabels: options.some(o => !!o.shortLabel)
    readonly property font labelFont: Theme.font(14, Theme.highContrast ? 600 : 500, Theme.revision)
    readonly property font idleFont: Theme.font(14, 400, Theme.revision)
    readonly property bool shortLabels: hasShortLabels && !stacked && width > 0
                                        && Rules.segmentUsesShortLabels(fullLabels, labelFont, width, compact)
    readonly property int selectedIndex: options.findIndex(o => o.value === current)
    readonly property real optionWidth: stacked ? width - 6 : Rules.segmentOptionWidth(count, width)

    implicitWidth: 240
    implicitHeight: track.height

    Rectangle {
        id: track
        width: root.width
        height: (root.stacked ? root.count * (Rules.minTarget + 3) - 3 : Rules.minTarget) + 6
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
            x: 3 + (root.stacked ? 0 : Math.max(0, root.selectedIndex) * (root.optionWidth + 3))
            y: 3 + (root.stacked ? Math.max(0, root.selectedIndex) * (Rules.minTarget + 3) : 0)
            width: root.optionWidth
            height: Rules.minTarget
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
                objectName: root.objectName + "-option-" + index
                x: 3 + (root.stacked ? 0 : index * (root.optionWidth + 3))
                y: 3 + (root.stacked ? index * (Rules.minTarget + 3) : 0)
                width: root.optionWidth
                height: Rules.minTarget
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
