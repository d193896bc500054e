import QtQuick
import QtQuick.Layouts
import Vantor.Ui
import Vantor.Pages.Subscriptions

// The subscriptions screen's body in the shell's page area: one package card per
// subscription, or the empty state. The first frame builds the cards the view can
// show; the others follow, one per turn of the event loop.
ColumnLayout {
    id: page
    spacing: 12

    readonly property var controller: Shell.controller
    readonly property int count: cards.count
    // The page area's height, given by the shell.
    property real viewTop: 0
    property real viewHeight: 0

    TurnCounter {
        id: built
        floor: layoutRules.cardsInView(page.viewHeight, grid.columns, Theme.textScale)
        target: page.count
    }

    function add() { Shell.openTool("addSubscription") }
    function openDetail(subscription) {
        detailHolder.subscription = subscription
        Sheets.open(detailSheet, { titleSource: subscription, titleProperty: "name" })
    }

    PackageCardView { id: layoutRules }
    QtObject {
        id: detailHolder
        property var subscription: null
    }
    Component {
        id: detailSheet
        SubscriptionDetail { subscription: detailHolder.subscription }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        Text {
            objectName: "page-title-subscriptions"
            Layout.fillWidth: true
            text: Texts.navSubscriptions
            font: Theme.font(28, 600, Theme.revision)
            color: Theme.text
            elide: Text.ElideRight
            Accessible.role: Accessible.Heading
        }
        VantorIconButton {
            objectName: "subs-add"
            iconName: "add"
            iconColor: Theme.accent
            tooltip: Texts.addSubscription
            pressAction: () => page.add()
        }
    }

    Text {
        objectName: "subs-imported"
        Layout.fillWidth: true
        text: Texts.subsImported(page.count)
        font: Theme.font(12, 400, Theme.revision)
        color: Theme.secondaryText
        wrapMode: Text.Wrap
    }

    Flow {
        id: grid
        objectName: "subs-grid"
        visible: page.count > 0
        Layout.fillWidth: true
        readonly property int columns: layoutRules.columns(width, Theme.textScale)
        readonly property real gap: 18
        spacing: columns > 1 ? gap : 14
        Repeater {
            id: cards
            model: page.controller ? page.controller.subscriptionModel : null
            Loader {
                id: slot
                required property var row
                required property int index
                objectName: "subs-card-" + index
                width: grid.columns > 1 ? (grid.width - grid.gap) / 2 : grid.width
                active: index < built.value
                // A card not built yet takes no place in the grid.
                visible: status === Loader.Ready
                sourceComponent: PackageCard {
                    namePrefix: slot.objectName
                    subscription: slot.row
                    tapAction: () => page.openDetail(slot.row)
                }
            }
        }
    }

    VantorCard {
        objectName: "subs-empty"
        visible: page.count === 0
        Layout.fillWidth: true
        Layout.topMargin: 4
        implicitHeight: emptyColumn.implicitHeight + 56
        ColumnLayout {
            id: emptyColumn
            width: parent.width
            y: 28
            spacing: 10
            VantorIcon {
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 32
                Layout.preferredHeight: 32
                name: "subscriptions"
                color: Theme.accent
            }
            Text {
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                horizontalAlignment: Text.AlignHCenter
                text: Texts.subsEmptyTitle
                font: Theme.font(16, 500, Theme.revision)
                color: Theme.text
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                horizontalAlignment: Text.AlignHCenter
                text: Texts.subsEmptyHint
                font: Theme.font(12, 400, Theme.revision)
                lineHeight: 1.6
                color: Theme.secondaryText
                wrapMode: Text.Wrap
            }
            VantorButton {
                objectName: "subs-empty-add"
                Layout.alignment: Qt.AlignHCenter
                text: Texts.addSubscription
                iconName: "add"
                pressAction: () => page.add()
            }
        }
    }
}
