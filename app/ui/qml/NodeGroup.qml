import QtQuick
import Vantor.Ui

// One subscription with its servers: a header that tells the group's state in one line
// and, while expanded, the group's two actions, "Auto Select" and one row per server.
// Only the server rows inside the viewport (viewTop and viewHeight, in the group's own
// coordinates) exist as items, so a long list costs what the window shows.
Item {
    id: root

    property var subscription: null
    property var controller: null
    property var profile: null
    property bool inCard: false
    property real viewTop: 0
    property real viewHeight: 1e9

    readonly property string key: subscription ? subscription.id : ""
    readonly property bool desktop: profile ? profile.desktop : true
    readonly property bool narrowRows: Rules.serverRowNarrow(Theme.textScale, width)
    readonly property real narrowRowHeight: Math.ceil(rowMetrics.height) + 32 + 14
    readonly property real rowHeight: narrowRows ? narrowRowHeight : Math.max(52, Math.ceil(rowMetrics.height) + 22)
    readonly property int serverCount: subscription ? subscription.nodeModel.count : 0
    property alias groupState: group

    implicitWidth: 400
    implicitHeight: column.height

    NodeGroupState {
        id: group
        controller: root.controller
        subscription: root.subscription
        texts: Texts
    }

    FontMetrics {
        id: rowMetrics
        font: Theme.font(13, 400, Theme.revision)
    }

    function showNote(note) {
        Sheets.open(noteBody, { titleSource: Texts, titleProperty: "latencyTest", argument: note })
    }
    function retest(tag) {
        RetestNotes.retest(root.controller, tag, root, note => root.showNote(note))
    }

    Component {
        id: noteBody
        InfoSheetBody { sheetDescription: RetestNotes.noteText(Texts, parent ? parent.argument : "", Texts.revision) }
    }

    // Only a group that draws its own card makes its surface and corners: the home page's
    // groups sit in one card, and a page of them is made and torn down at every switch.
    Loader {
        active: !root.inCard
        anchors.fill: parent
        sourceComponent: Rectangle {
            radius: 17
            color: Theme.surface
        }
    }

    Column {
        id: column
        width: root.width

        VantorButtonBase {
            id: header
            objectName: "group-" + root.key + "-header"
            width: parent.width
            implicitHeight: Math.max(56, headerTexts.height + 22)
            focusPolicy: Qt.StrongFocus
            hoverEnabled: true
            onClicked: group.toggle()
            Keys.onReturnPressed: group.toggle()
            Keys.onEnterPressed: group.toggle()
            Accessible.role: Accessible.Button
            Accessible.name: group.headerLabel
            Accessible.onPressAction: group.toggle()

            background: Rectangle {
                radius: root.inCard ? 0 : 17
                color: header.visualFocus ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.10)
                     : header.hovered ? Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.03) : "transparent"
                border.width: header.visualFocus ? 1.5 : 0
                border.color: Theme.accent
            }
            contentItem: Item {}

            Column {
                id: headerTexts
                x: 16
                y: (header.height - height) / 2
                width: header.width - 16 - 44
                spacing: 3
                Row {
                    spacing: 8
                    width: parent.width
                    Text {
                        objectName: "group-" + root.key + "-title"
                        width: Math.min(implicitWidth, parent.width - (badge.visible ? badge.width + 8 : 0))
                        anchors.verticalCenter: parent.verticalCenter
                        text: group.name
                        font: Theme.font(14, 500, Theme.revision)
                        color: Theme.text
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    SmallBadge {
                        id: badge
                        objectName: "group-" + root.key + "-badge"
                        visible: group.badge.length > 0
                        anchors.verticalCenter: parent.verticalCenter
                        text: group.badge
                    }
                }
                Row {
                    width: parent.width
                    Text {
                        objectName: "group-" + root.key + "-status"
                        width: Math.min(implicitWidth, parent.width - suffix.implicitWidth)
                        text: group.status
                        font: Theme.font(11.5, 400, Theme.revision)
                        color: group.statusError ? Theme.error : Theme.secondaryText
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                    }
                    Text {
                        id: suffix
                        objectName: "group-" + root.key + "-suffix"
                        visible: text.length > 0
                        text: group.suffix
                        font: Theme.font(11.5, 500, Theme.revision)
                        color: Theme.tone(group.suffixTone, Theme.revision)
                    }
                }
            }
            VantorIcon {
                objectName: "group-" + root.key + "-chevron"
                x: header.width - 38
                anchors.verticalCenter: parent.verticalCenter
                width: 18
                height: 18
                name: "expand"
                color: Theme.secondaryText
                readonly property int turnMs: Theme.reducedMotion ? 0 : 180
                rotation: group.expanded ? 180 : 0
                Behavior on rotation {
                    enabled: !Theme.reducedMotion
                    NumberAnimation { duration: 180; easing.type: Easing.OutCubic }
                }
            }
        }

        Item {
            id: body
            objectName: "group-" + root.key + "-body"
            width: parent.width
            clip: true
            visible: height > 0
            height: group.expanded ? bodyContent.height : 0
            Behavior on height {
                enabled: !Theme.reducedMotion
                NumberAnimation { duration: 180; easing.type: Easing.OutCubic }
            }

            Column {
                id: bodyContent
                width: parent.width
                // Built on first expansion only.
                Loader {
                    id: actionsLoader
                    width: parent.width
                    active: group.expanded || body.height > 0
                    sourceComponent: Item {
                        id: actionsBar
                        implicitHeight: actions.height + 8
                        Rectangle { width: parent.width; height: 0.7; color: Theme.border }
                        Rectangle { y: parent.height - 0.7; width: parent.width; height: 0.7; color: Theme.border }
                        // Side by side when both fit (their own padding is the left margin),
                        // else one above the other: a row wider than the group would run out
                        // past its left edge.
                        Grid {
                            id: actions
                            anchors.right: parent.right
                            anchors.rightMargin: 8
                            anchors.verticalCenter: parent.verticalCenter
                            columns: testAction.implicitWidth + 4 + updateAction.implicitWidth <= actionsBar.width - 8 ? 2 : 1
                            columnSpacing: 4
                            horizontalItemAlignment: Grid.AlignRight
                            GroupAction {
                                id: testAction
                                objectName: "group-" + root.key + "-test"
                                text: group.testLabel
                                iconName: "speed"
                                busy: group.testing
                                pressAction: () => group.test()
                            }
                            GroupAction {
                                id: updateAction
                                objectName: "group-" + root.key + "-update"
                                text: group.updateLabel
                                iconName: "refresh"
                                busy: group.updating
                                pressAction: () => group.update()
                            }
                        }
                    }
                }
                Loader {
                    id: autoLoader
                    width: parent.width
                    active: actionsLoader.active
                    sourceComponent: NodeChoiceRow {
                        id: autoRow
                        objectName: "group-" + root.key + "-auto"
                        // Its title is never cut: beside a long subtitle it takes two lines.
                        height: autoRow.narrow ? root.narrowRowHeight : root.rowHeight
                        text: Texts.autoSelect
                        recommended: true
                        leading: Component {
                            VantorIcon { name: "wand"; color: Theme.accent }
                        }
                        selected: group.autoHere
                        subtitle: group.autoHere ? group.currentName : ""
                        narrow: root.narrowRows || !autoRow.titleFitsBeside()
                        desktop: root.desktop
                        controller: root.controller
                        tapAction: () => group.selectAutomatic()
                    }
                }
                Item {
                    id: rowsBox
                    objectName: "group-" + root.key + "-rows"
                    width: parent.width
                    height: root.serverCount * root.rowHeight
                    // The part of the rows inside the viewport.
                    readonly property real rowsTop: header.height + (actionsLoader.item ? actionsLoader.height : 0)
                                                    + (autoLoader.item ? autoLoader.height : root.rowHeight)
                    readonly property real windowTop: Math.max(0, Math.min(height, root.viewTop - rowsTop))
                    readonly property real windowBottom: Math.max(windowTop, Math.min(height,
                                                                  root.viewTop + root.viewHeight - rowsTop))
                    readonly property int windowRows: Math.ceil((windowBottom - windowTop) / root.rowHeight)
                    // Rows built so far since the group opened: an opening group builds its rows in
                    // view (and the few kept beyond them) a batch a frame, each in a turn of its own,
                    // so opening a long group never holds the loop for all of them at once.
                    readonly property int allowedRows: filling.item ? filling.item.allowed : 0

                    Loader {
                        id: filling
                        active: actionsLoader.active
                        sourceComponent: Item {
                            readonly property int allowed: turns.value * 3
                            TurnCounter {
                                id: turns
                                frames: rowsBox.Window.window
                                target: Math.ceil((rowsBox.windowRows + 4) / 3)
                            }
                            // Built in the turn that allows them, not all in the next frame.
                            onAllowedChanged: rows.forceLayout()
                        }
                    }

                    ListView {
                        id: rows
                        objectName: "group-" + root.key + "-list"
                        y: rowsBox.windowTop
                        width: parent.width
                        height: Math.min(rowsBox.windowBottom - rowsBox.windowTop, rowsBox.allowedRows * root.rowHeight)
                        visible: actionsLoader.active
                        // Handed over with the first batch: a view given its model makes its
                        // first row at once, which would fall in the turn that opened the group.
                        model: rowsBox.allowedRows > 0 && root.subscription ? root.subscription.nodeModel : null
                        interactive: false
                        reuseItems: true
                        cacheBuffer: root.rowHeight * Math.max(0, Math.min(4, rowsBox.allowedRows - rowsBox.windowRows))
                        contentY: originY + rowsBox.windowTop
                        onCountChanged: contentY = Qt.binding(() => originY + rowsBox.windowTop)
                        delegate: NodeChoiceRow {
                            id: serverRow
                            required property string tag
                            required property string name
                            required property string flagCode
                            objectName: "server-" + tag
                            width: rows.width
                            height: root.rowHeight
                            text: name
                            leading: Component { CountryFlag { code: serverRow.flagCode } }
                            selected: !group.automatic && tag === group.currentTag
                            currentMarker: group.autoHere && tag === group.currentTag
                            cell: root.controller ? root.controller.latencyCell(tag) : null
                            controller: root.controller
                            retestAction: group.retestSupported ? () => root.retest(serverRow.tag) : null
                            desktop: root.desktop
                            narrow: root.narrowRows
                            tapAction: () => group.selectNode(serverRow.tag)
                        }
                    }
                }
            }
        }
    }
    // A group drawing its own card ends its rows and highlights at the card's corners.
    Loader {
        active: !root.inCard
        anchors.fill: parent
        sourceComponent: CornerCovers { radius: 17 }
    }
}
