import QtQuick
import Vantor.Ui
import Vantor.Pages.Home

// The home screen: connect switch and status, the failure card after a failed attempt,
// routing mode and connection method, one provider group per subscription and the live
// traffic card. Everything it shows is the controller's; only server rows in view exist.
Column {
    id: page

    property var controller: Shell.controller
    property var profile: Shell.profile
    // The shell's actions: the add-subscription chooser and the rules sheet.
    property var addSubscription: () => Shell.openTool("addSubscription")
    property var openRules: () => Shell.openTool("rules")
    // The part of the page in view (set by the page area).
    property real viewTop: 0
    property real viewHeight: 1e9

    readonly property bool desktop: profile ? profile.desktop : true
    readonly property real groupGap: desktop ? 26 : 20

    spacing: 0

    HomeView {
        id: view
        controller: page.controller
        texts: Texts
    }

    // ---- Header ----
    Item {
        id: header
        objectName: "home-header"
        width: page.width
        height: Math.max(headerTexts.height, connectSwitch.height)

        // First in the focus chain, so Tab goes from the switch to the status row.
        VantorSwitch {
            id: connectSwitch
            objectName: "home-switch"
            anchors.right: parent.right
            anchors.verticalCenter: headerTexts.verticalCenter
            value: view.switchOn
            changeAction: on => { if (view.switchChanged(on)) page.addSubscription() }
            Accessible.name: Texts.homeSwitchSemantics
        }

        Column {
            id: headerTexts
            width: parent.width - connectSwitch.width - 12
            spacing: 4

            Text {
                objectName: "page-title-home"
                width: parent.width
                visible: page.desktop
                text: Texts.navConnect
                font: Theme.font(28, 600, Theme.revision)
                color: Theme.text
                elide: Text.ElideRight
                Accessible.role: Accessible.Heading
            }

            VantorButtonBase {
                id: statusRow
                objectName: "home-status"
                x: -6
                width: Math.min(parent.width + 6, statusContent.implicitWidth + 12)
                height: statusContent.height + 6
                enabled: view.hasNode
                focusPolicy: view.hasNode ? Qt.StrongFocus : Qt.NoFocus
                hoverEnabled: view.hasNode
                padding: 0
                onClicked: view.revealCurrentGroup()
                Keys.onReturnPressed: view.revealCurrentGroup()
                Keys.onEnterPressed: view.revealCurrentGroup()
                Accessible.role: view.hasNode ? Accessible.Button : Accessible.StaticText
                Accessible.name: view.statusLabel
                background: Rectangle {
                    radius: 8
                    color: statusRow.visualFocus ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.12)
                         : statusRow.hovered || statusRow.down
                           ? Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.05) : "transparent"
                    border.width: statusRow.visualFocus ? 1.5 : 0
                    border.color: Theme.accent
                }
                contentItem: Item {}
                Row {
                    id: statusContent
                    x: 6
                    y: 3
                    spacing: 8
                    readonly property real textRoom: headerTexts.width - 6 - 14
                    Rectangle {
                        objectName: "home-status-dot"
                        width: 6
                        height: 6
                        radius: 3
                        y: statusText.font.pixelSize * 0.7 - 3
                        color: Theme.tone(view.dotTone, Theme.revision)
                    }
                    Row {
                        Text {
                            id: statusText
                            objectName: "home-status-text"
                            width: Math.min(implicitWidth, statusContent.textRoom - suffixText.implicitWidth)
                            text: view.statusLine
                            font: Theme.font(page.desktop ? 13 : 11.5, 400, Theme.revision)
                            color: Theme.secondaryText
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                        }
                        Text {
                            id: suffixText
                            objectName: "home-status-latency"
                            visible: text.length > 0
                            text: view.latencySuffix
                            font: statusText.font
                            color: Theme.secondaryText
                        }
                    }
                }
            }

            Text {
                objectName: "home-second-line"
                width: parent.width
                text: view.secondLine
                font: Theme.font(11, 400, Theme.revision)
                color: Theme.secondaryText
                wrapMode: Text.Wrap
            }
        }
    }

    Item { width: 1; height: page.groupGap }

    // ---- Failure card ----
    // Made only after a failed attempt: most starts never show it.
    Loader {
        active: view.failed
        visible: active
        width: page.width
        sourceComponent: VantorCard {
            objectName: "home-failure"
            height: failureColumn.height + 24
            radius: 12
            Column {
                id: failureColumn
                x: 16
                y: 14
                width: parent.width - 32
                spacing: 2
                Text {
                    objectName: "home-failure-text"
                    width: parent.width
                    text: view.failureMessage
                    font: Theme.font(13, 400, Theme.revision)
                    color: Theme.error
                    wrapMode: Text.Wrap
                }
                Flow {
                    width: parent.width + 16
                    x: -16
                    spacing: 12
                    VantorButton {
                        objectName: "home-reconnect"
                        flat: true
                        text: Texts.homeReconnect
                        pressAction: () => view.reconnect()
                    }
                    VantorButton {
                        objectName: "home-switch-server"
                        flat: true
                        text: Texts.homeSwitchServer
                        pressAction: () => view.revealCurrentGroup()
                    }
                }
            }
        }
    }
    Item { width: 1; height: 14; visible: view.failed }

    // ---- Mode card ----
    VantorCard {
        id: modeCard
        objectName: "home-mode"
        width: page.width
        height: modeColumn.height
        bordered: true
        radius: 12
        Column {
            id: modeColumn
            width: modeCard.width
            AdaptiveControl {
                objectName: "home-routing"
                width: parent.width
                label: Texts.modeRouting
                segmentWidth: 216
                segmentName: "home-routing-segment"
                options: [{ value: "smart", label: Texts.modeSmartLong, shortLabel: Texts.modeSmart },
                          { value: "global", label: Texts.modeGlobalLong, shortLabel: Texts.modeGlobal }]
                current: view.proxyMode
                changeAction: v => view.setMode(v)
            }
            Divider { visible: view.proxyMode === "smart" }
            RulesLink {
                objectName: "home-rules-link"
                visible: view.proxyMode === "smart"
                width: parent.width
                title: Texts.rulesSource
                value: view.rulesValue
                onClicked: page.openRules()
            }
            Divider {}
            AdaptiveControl {
                objectName: "home-method"
                width: parent.width
                label: Texts.connectionMethod
                segmentWidth: 204
                segmentName: "home-method-segment"
                options: [{ value: "tun", label: Texts.methodTun }, { value: "quick", label: Texts.methodQuick }]
                current: view.connectionMethod
                changeAction: v => view.setConnectionMethod(v)
            }
        }
    }

    Item { width: 1; height: page.groupGap }

    // ---- Providers ----
    SectionLabel {
        width: page.width
        text: Texts.homeSubscriptionsAndServers
    }
    Item { width: 1; height: 8 }

    VantorCard {
        id: providers
        objectName: "home-providers"
        visible: view.hasSubscriptions
        width: page.width
        height: groups.height + 2
        radius: 12
        bordered: true
        Column {
            id: groups
            x: 1
            y: 1
            width: parent.width - 2
            Repeater {
                // Out of sight, a group that arrives is made on a turn after the change
                // that brought it; the page in sight makes it at once.
                model: LeadingRows {
                    sourceModel: page.controller ? page.controller.subscriptionModel : null
                    limit: sourceModel ? sourceModel.count : 0
                    paced: !page.visible
                }
                delegate: Column {
                    id: groupSlot
                    required property var row
                    required property int index
                    width: groups.width
                    Rectangle {
                        visible: groupSlot.index > 0
                        width: parent.width
                        height: 0.7
                        color: Theme.border
                    }
                    // By address, so an empty profile's first frame compiles none of a group's parts.
                    // Out of sight a group is built a slice at a time between frames (an import
                    // from the subscriptions page is not held up by it); in sight, at once.
                    Loader {
                        id: group
                        width: parent.width
                        asynchronous: !page.visible
                        Component.onCompleted: setSource("qrc:/qt/qml/Vantor/Ui/NodeGroup.qml", {
                            objectName: Qt.binding(() => "group-" + groupSlot.row.id),
                            subscription: Qt.binding(() => groupSlot.row),
                            controller: Qt.binding(() => page.controller),
                            profile: Qt.binding(() => page.profile),
                            inCard: true,
                            viewTop: Qt.binding(() => page.viewTop - providers.y - groups.y - groupSlot.y - group.y),
                            viewHeight: Qt.binding(() => page.viewHeight)
                        })
                    }
                }
            }
        }
    }

    VantorCard {
        objectName: "home-empty"
        visible: !view.hasSubscriptions
        width: page.width
        height: emptyColumn.height + 48
        radius: 12
        Column {
            id: emptyColumn
            y: 24
            width: parent.width
            spacing: 8
            VantorLogo {
                size: 44
                anchors.horizontalCenter: parent.horizontalCenter
            }
            Text {
                width: parent.width - 32
                anchors.horizontalCenter: parent.horizontalCenter
                horizontalAlignment: Text.AlignHCenter
                text: Texts.homeEmptyTitle
                font: Theme.font(17, 500, Theme.revision)
                color: Theme.text
                wrapMode: Text.Wrap
            }
            Text {
                width: parent.width - 32
                anchors.horizontalCenter: parent.horizontalCenter
                horizontalAlignment: Text.AlignHCenter
                text: Texts.homeEmptyHint
                font: Theme.font(12, 400, Theme.revision)
                color: Theme.secondaryText
                wrapMode: Text.Wrap
            }
            VantorButton {
                objectName: "home-add"
                flat: true
                anchors.horizontalCenter: parent.horizontalCenter
                iconName: "add"
                text: Texts.addSubscription
                pressAction: () => page.addSubscription()
            }
        }
    }

    // ---- Traffic ----
    Item { width: 1; height: 24; visible: view.hasSubscriptions }
    // By address, like the groups: compiled the first time a subscription exists.
    Loader {
        objectName: "home-traffic"
        active: view.hasSubscriptions
        visible: active
        width: page.width
        onActiveChanged: load()
        Component.onCompleted: load()
        function load() {
            if (active && !item)
                setSource("qrc:/qt/qml/Vantor/Ui/TrafficCard.qml", {
                    controller: Qt.binding(() => page.controller),
                    profile: Qt.binding(() => page.profile)
                })
        }
    }

    component Divider: Rectangle {
        x: 16
        width: parent.width - 32
        height: 1
        color: "transparent"
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width
            height: 0.7
            color: Theme.border
        }
    }

    // A label and its segment in one row when the width holds both, else stacked.
    component AdaptiveControl: Item {
        id: control
        property string label
        property real segmentWidth
        property string segmentName
        property var options
        property var current
        property var changeAction
        // Also stacked when a word of the label would not fit beside the segment: a
        // label is never broken inside a word.
        readonly property real boxWidth: view.segmentBoxWidth(segmentWidth, Theme.textScale, segment.wordsFitWidth)
        readonly property bool stacked: view.controlStacked(width, segmentWidth, Theme.textScale, segment.wordsFitWidth)
            || longestWord.width > width - 32 - 14 - boxWidth
        TextMetrics {
            id: longestWord
            font: controlLabel.font
            text: control.label.split(" ").reduce((a, b) => b.length > a.length ? b : a, "")
        }
        implicitHeight: stacked ? 12 + controlLabel.height + 10 + segment.height + 12
                                : Math.max(56, segment.height + 12, controlLabel.height + 12)
        height: implicitHeight
        Text {
            id: controlLabel
            objectName: control.objectName + "-label"
            x: 16
            y: control.stacked ? 12 : (control.height - height) / 2
            width: control.stacked ? control.width - 32 : control.width - 32 - 14 - segment.width
            text: control.label
            font: Theme.font(14, 400, Theme.revision)
            color: Theme.text
            wrapMode: Text.Wrap
        }
        VantorSegment {
            id: segment
            objectName: control.segmentName
            x: control.stacked ? 16 : control.width - 16 - width
            y: control.stacked ? controlLabel.y + controlLabel.height + 10 : (control.height - height) / 2
            width: control.stacked ? control.width - 32 : control.boxWidth
            compact: true
            options: control.options
            current: control.current
            changeAction: control.changeAction
        }
    }

    // The rules row: title, value and a chevron; the value goes under the title when narrow.
    component RulesLink: VantorButtonBase {
        id: link
        property string title
        property string value
        readonly property bool stacked: view.rulesLinkStacked(width, Theme.textScale)
        focusPolicy: Qt.StrongFocus
        hoverEnabled: true
        padding: 0
        implicitHeight: Math.max(48, linkTexts.height + 16)
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        Accessible.role: Accessible.Button
        Accessible.name: title + ", " + value
        background: Rectangle {
            x: 6
            width: link.width - 12
            radius: 8
            color: link.visualFocus ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.12)
                 : link.hovered || link.down ? Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.04) : "transparent"
            border.width: link.visualFocus ? 1.5 : 0
            border.color: Theme.accent
        }
        contentItem: Item {}
        TextMetrics {
            id: valueMetrics
            text: link.value
            font: Theme.font(11.5, 400, Theme.revision)
        }
        Item {
            id: linkTexts
            x: 16
            y: (link.height - height) / 2
            width: link.width - 32 - 22
            height: link.stacked ? linkTitle.height + 5 + linkValue.height : Math.max(linkTitle.height, linkValue.height)
            Text {
                id: linkTitle
                objectName: link.objectName + "-title"
                width: link.stacked ? parent.width : parent.width - linkValue.width - 10
                text: link.title
                font: Theme.font(13, 400, Theme.revision)
                color: Theme.text
                wrapMode: Text.Wrap
            }
            Text {
                id: linkValue
                objectName: link.objectName + "-value"
                x: link.stacked ? 0 : parent.width - width
                y: link.stacked ? linkTitle.height + 5 : (parent.height - height) / 2
                width: link.stacked ? parent.width : Math.min(Math.ceil(valueMetrics.advanceWidth) + 1, parent.width * 0.5)
                text: link.value
                font: Theme.font(11.5, 400, Theme.revision)
                color: Theme.secondaryText
                elide: Text.ElideRight
            }
        }
        VantorIcon {
            x: link.width - 16 - 12
            anchors.verticalCenter: parent.verticalCenter
            width: 12
            height: 12
            name: "chevron"
            color: Theme.secondaryText
        }
    }
}
