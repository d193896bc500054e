import QtQuick
import QtQuick.Layouts
import Vantor.Ui
import Vantor.Pages.Subscriptions

// The subscriptions screen's body in the shell's page area: one package card per
// subscription, or the empty state. The switch builds the first row of cards, each turn
// after it one row more until the view is full, and the cards below one per turn.
ColumnLayout {
    id: page
    spacing: 12

    readonly property var controller: Shell.controller
    readonly property var subscriptions: controller ? controller.subscriptionModel : null
    readonly property int count: subscriptions ? subscriptions.count : 0
    // The page area's height, given by the shell.
    property real viewTop: 0
    property real viewHeight: 0

    // Builds the rows of cards that reach into the view, each as soon as the one above
    // shows where it ends: a row more while the built ones end above the view's bottom.
    // While the page is coming in, a turn makes one row: the switch's own turn the
    // first, each step of the counter the next, until the rows reach the view's bottom;
    // the cards below follow one per turn.
    function fill() {
        if (filling || grid.width <= 0 || viewHeight <= 0) return
        filling = true
        const columns = grid.columns
        const bottom = viewTop + viewHeight
        while (built.value < count) {
            if (switching && built.value > 0) break
            if (nextRowTop(columns) >= bottom) break
            built.floor = Math.min(count, (Math.floor(built.value / columns) + 1) * columns)
        }
        filling = false
    }
    // Where a row after the built cards would start, in the page's coordinates.
    function nextRowTop(columns) {
        let top = grid.y
        for (let row = 0; row < built.value; row += columns) {
            let height = 0
            for (let i = row; i < row + columns && i < built.value; ++i) {
                const card = cards.itemAt(i)
                if (card) height = Math.max(height, card.height)
            }
            top += height + grid.spacing
        }
        return top
    }
    property bool switching: true
    // A step of the counter, a turn of its own, while the page is coming in: the row
    // the step started is made whole. Once the rows reach the view's bottom, every row
    // that reaches into the view is made at once (a scroll).
    Connections {
        target: built
        enabled: page.switching
        function onChanged() {
            if (built.value <= built.floor) return
            const columns = grid.columns
            built.floor = Math.min(page.count, Math.ceil(built.value / columns) * columns)
            if (built.value >= page.count || page.nextRowTop(columns) >= page.viewTop + page.viewHeight) {
                page.switching = false
                page.fill()
            }
        }
    }
    property bool filling: false
    onViewTopChanged: fill()
    onViewHeightChanged: fill()
    onCountChanged: fill()

    TurnCounter {
        id: built
        target: page.count
    }

    function add() { Shell.openTool("addSubscription") }
    function openDetail(subscription) {
        Sheets.open(detailSheet, { titleSource: subscription, titleProperty: "name", argument: subscription })
    }

    PackageCardView { id: layoutRules }
    // Each sheet keeps the subscription it was opened for: the detail is made inside
    // its sheet's body, which carries it.
    Component {
        id: detailSheet
        SubscriptionDetail { subscription: parent ? parent.argument : null }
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
        text: Texts.subsImported(page.count, Texts.revision)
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
        onWidthChanged: page.fill()
        onYChanged: page.fill()
        Repeater {
            id: cards
            // Only the cards built so far: the model grows as the count does.
            model: LeadingRows {
                sourceModel: page.subscriptions
                limit: built.value
                paced: !page.visible
            }
            PackageCard {
                required property var row
                required property int index
                namePrefix: "subs-card-" + index
                objectName: namePrefix
                width: grid.columns > 1 ? (grid.width - grid.gap) / 2 : grid.width
                subscription: row
                tapAction: () => page.openDetail(row)
            }
        }
    }

    // Built only while there is nothing to list.
    Loader {
        objectName: "subs-empty"
        active: page.count === 0
        visible: active
        Layout.fillWidth: true
        Layout.topMargin: 4
        sourceComponent: emptyCard
    }

    Component {
        id: emptyCard
        VantorCard {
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
}
