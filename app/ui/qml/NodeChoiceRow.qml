import QtQuick
import Vantor.Ui

// One choice in a provider group: a leading picture, the title, and a trailing part
// (current marker, latency or subtitle, check mark) at the end or, in the narrow
// layout, on a second line under the title.
VantorButtonBase {
    id: root

    property Component leading: null
    property string subtitle
    property bool recommended: false
    property bool selected: false
    property bool currentMarker: false
    property var cell: null
    property var controller: null
    property var retestAction: null
    property bool desktop: true
    property bool narrow: false
    property var tapAction: null

    readonly property real trailingMax: narrow ? availableWidth - 34 : availableWidth * 0.42
    // Whether the title and its badge stand whole beside the trailing part of the
    // one-line layout (measured as that layout would set it). A function, so that
    // only a row that asks pays for it.
    function titleFitsBeside() {
        const wideMax = availableWidth * 0.42
        const parts = []
        if (currentMarker) parts.push(currentText.item ? currentText.item.implicitWidth : 0)
        if (subtitle.length > 0) parts.push(Math.min(subtitleText.item ? subtitleText.item.implicitWidth : 0, wideMax - (selected ? 26 : 0)))
        if (cell !== null) parts.push(Math.min(latency.implicitWidth, wideMax))
        if (selected) parts.push(18)
        const trailingWidth = parts.reduce((sum, w) => sum + w, 0) + 8 * Math.max(0, parts.length - 1)
        return 34 + title.implicitWidth + (recommended ? badge.width + 6 : 0) + 10 + trailingWidth <= availableWidth
    }

    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    leftPadding: 16
    rightPadding: 12
    topPadding: 0
    bottomPadding: 0
    onClicked: if (typeof tapAction === "function") tapAction()
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.checkable: true
    Accessible.checked: selected

    background: Rectangle {
        color: root.selected ? Qt.rgba(Theme.selectedFill.r, Theme.selectedFill.g, Theme.selectedFill.b,
                                       Theme.selectedFill.a * 0.55)
             : root.visualFocus ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.10)
             : root.hovered ? Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.04) : "transparent"
        border.width: root.visualFocus ? 1.5 : 0
        border.color: Theme.accent
        radius: root.visualFocus ? 6 : 0
    }

    contentItem: Item {
        Loader {
            id: lead
            x: 0
            y: root.narrow ? titleLine.y + (titleLine.height - height) / 2 : (parent.height - height) / 2
            width: 22
            height: 16
            sourceComponent: root.leading
        }
        Row {
            id: titleLine
            x: 34
            y: root.narrow ? 8 : (parent.height - height) / 2
            width: (root.narrow ? parent.width : parent.width - trailing.width - 10) - x
            spacing: 6
            Text {
                id: title
                objectName: root.objectName + "-title"
                width: Math.min(implicitWidth, titleLine.width - (badge.visible ? badge.width + 6 : 0))
                anchors.verticalCenter: parent.verticalCenter
                text: root.text
                font: Theme.font(13, root.selected ? 600 : 400, Theme.revision)
                color: root.selected ? Theme.accent : Theme.text
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            // The parts a row seldom shows are made only while shown: a group makes a
            // row per server in view.
            Loader {
                id: badge
                active: root.recommended
                visible: active
                anchors.verticalCenter: parent.verticalCenter
                sourceComponent: SmallBadge {
                    objectName: root.objectName + "-badge"
                    text: Texts.badgeRecommended
                }
            }
        }
        Row {
            id: trailing
            objectName: root.objectName + "-trailing"
            x: root.narrow ? 34 : parent.width - width
            y: root.narrow ? titleLine.y + titleLine.height + 2 : (parent.height - height) / 2
            height: Math.max(latency.visible ? latency.implicitHeight : 0, 20)
            spacing: 8
            Loader {
                id: currentText
                active: root.currentMarker
                visible: active
                anchors.verticalCenter: parent.verticalCenter
                sourceComponent: Text {
                    objectName: root.objectName + "-current"
                    text: Texts.serverCurrent
                    font: Theme.font(11, 500, Theme.revision)
                    color: Theme.accent
                }
            }
            Loader {
                id: subtitleText
                active: root.subtitle.length > 0
                visible: active
                anchors.verticalCenter: parent.verticalCenter
                readonly property real room: root.trailingMax - (root.selected ? 26 : 0)
                sourceComponent: Text {
                    objectName: root.objectName + "-subtitle"
                    width: Math.min(implicitWidth, subtitleText.room)
                    text: root.subtitle
                    font: Theme.font(12, 400, Theme.revision)
                    color: Theme.secondaryText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
            NodeLatency {
                id: latency
                objectName: root.objectName + "-latency"
                visible: root.cell !== null
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, root.trailingMax)
                cell: root.cell
                controller: root.controller
                serverName: root.text
                retestAction: root.retestAction
                desktop: root.desktop
                chipHeight: root.narrow ? 32 : 44
            }
            Loader {
                id: tick
                active: root.selected
                visible: active
                anchors.verticalCenter: parent.verticalCenter
                width: 18
                height: 18
                sourceComponent: VantorIcon {
                    objectName: root.objectName + "-tick"
                    name: "tick"
                    color: Theme.accent
                }
            }
        }
    }
}
