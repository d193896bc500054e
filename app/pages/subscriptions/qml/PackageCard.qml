import QtQuick
import Vantor.Ui
import Vantor.Pages.Subscriptions

// One subscription as a package card: name, usage, bar, remaining and expiry, tags,
// server count and last update. The whole card is one tappable surface.
VantorButtonBase {
    id: card

    property var subscription: null
    property var tapAction: null
    // The names of the card's parts start with it.
    property string namePrefix
    readonly property var values: view.card

    PackageCardView {
        id: view
        texts: Texts
        subscription: card.subscription
    }

    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    padding: 16
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    onClicked: if (typeof tapAction === "function") tapAction()
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    Accessible.role: Accessible.Button
    Accessible.name: card.subscription ? card.subscription.name : ""

    background: Rectangle {
        radius: 12
        color: Theme.surface
        border.width: 1
        border.color: card.visualFocus ? Theme.accent : Theme.border
        Rectangle {
            anchors.fill: parent
            radius: 12
            color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, card.down ? 0.08 : card.hovered ? 0.04 : 0)
            Behavior on color { ColorAnimation { duration: Theme.motion(200) } }
        }
    }

    // Positioned with plain items rather than layouts: the screen carries a card per
    // subscription, and layouts cost several times as much to build.
    contentItem: Column {
        spacing: 10

        Item {
            width: parent.width
            implicitHeight: Math.max(name.implicitHeight, 16)
            Text {
                id: name
                objectName: card.namePrefix + "-name"
                width: parent.width - 16 - 8
                y: (parent.height - height) / 2
                text: card.subscription ? card.subscription.name : ""
                font: Theme.font(16, 600, Theme.revision)
                color: Theme.text
                elide: Text.ElideRight
            }
            VantorIcon {
                x: parent.width - 16
                y: (parent.height - 16) / 2
                width: 16
                height: 16
                name: "chevron"
                color: Theme.secondaryText
            }
        }

        MetricPair {
            visible: card.values.hasInfo === true
            width: parent.width
            large: true
            leftLabel: Texts.subsUsed
            leftValue: card.values.used || ""
            rightLabel: Texts.subsTotal
            rightValue: card.values.total || ""
            namePrefix: card.namePrefix + "-usage"
        }

        Item {
            visible: card.values.hasInfo === true
            width: parent.width
            implicitHeight: 3
            Rectangle {
                objectName: card.namePrefix + "-bar"
                visible: card.values.hasProgress === true
                anchors.fill: parent
                radius: 1.5
                color: Theme.border
                Accessible.role: Accessible.ProgressBar
                Accessible.name: Texts.subsUsedTraffic
                // Announced as the bar's value ("95%").
                readonly property string valueText: card.values.progressText || ""
                Accessible.description: valueText
                Rectangle {
                    objectName: card.namePrefix + "-bar-fill"
                    width: parent.width * (card.values.progress || 0)
                    height: parent.height
                    radius: 1.5
                    color: card.values.barError ? Theme.error : Theme.accent
                }
            }
        }

        MetricPair {
            visible: card.values.hasInfo === true
            width: parent.width
            leftLabel: Texts.subsRemaining
            leftValue: card.values.remaining || ""
            rightLabel: Texts.subsExpiry
            rightValue: card.values.expiry || ""
            namePrefix: card.namePrefix + "-remaining"
        }

        // Built only for a card without figures.
        Loader {
            active: card.values.hasInfo === false
            visible: active
            width: parent.width
            sourceComponent: Column {
                spacing: 10
                Text {
                    objectName: card.namePrefix + "-no-traffic"
                    width: parent.width
                    text: Texts.subsNoTrafficInfo
                    font: Theme.font(13, 400, Theme.revision)
                    color: Theme.secondaryText
                    wrapMode: Text.Wrap
                }
                Text {
                    objectName: card.namePrefix + "-no-expiry"
                    width: parent.width
                    text: Texts.subsNoExpiryInfo
                    font: Theme.font(13, 400, Theme.revision)
                    color: Theme.secondaryText
                    wrapMode: Text.Wrap
                }
            }
        }

        Text {
            objectName: card.namePrefix + "-tags"
            visible: text.length > 0
            width: parent.width
            text: card.values.tags || ""
            font: Theme.font(11, 400, Theme.revision)
            lineHeight: 1.5
            color: card.values.tagsError ? Theme.error : Theme.secondaryText
            wrapMode: Text.Wrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Rectangle {
            width: parent.width
            height: 1
            color: Theme.border
        }

        Flow {
            width: parent.width
            spacing: 12
            Text {
                id: servers
                objectName: card.namePrefix + "-servers"
                text: card.values.serverCount || ""
                font: Theme.font(11, 400, Theme.revision)
                color: Theme.secondaryText
            }
            Item {
                // Pushes the update time to the end when both fit on one line.
                width: Math.max(0, parent.width - servers.implicitWidth - updated.implicitWidth - 24)
                height: 1
                visible: width > 0
            }
            Text {
                id: updated
                objectName: card.namePrefix + "-updated"
                text: card.values.updated || ""
                font: Theme.font(11, 400, Theme.revision)
                color: Theme.secondaryText
            }
        }
    }
}
