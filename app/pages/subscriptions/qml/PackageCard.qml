import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Vantor.Ui
import Vantor.Pages.Subscriptions

// One subscription as a package card: name, usage, bar, remaining and expiry, tags,
// server count and last update. The whole card is one tappable surface.
AbstractButton {
    id: card

    property var subscription: null
    property var tapAction: null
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

    contentItem: ColumnLayout {
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Text {
                objectName: card.objectName + "-name"
                Layout.fillWidth: true
                text: card.subscription ? card.subscription.name : ""
                font: Theme.font(16, 600, Theme.revision)
                color: Theme.text
                elide: Text.ElideRight
            }
            VantorIcon {
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
                name: "chevron"
                color: Theme.secondaryText
            }
        }

        MetricPair {
            visible: card.values.hasInfo === true
            Layout.fillWidth: true
            large: true
            leftLabel: Texts.subsUsed
            leftValue: card.values.used || ""
            rightLabel: Texts.subsTotal
            rightValue: card.values.total || ""
            namePrefix: card.objectName + "-usage"
        }

        Item {
            visible: card.values.hasInfo === true
            Layout.fillWidth: true
            implicitHeight: 3
            Rectangle {
                objectName: card.objectName + "-bar"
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
                    objectName: card.objectName + "-bar-fill"
                    width: parent.width * (card.values.progress || 0)
                    height: parent.height
                    radius: 1.5
                    color: card.values.barError ? Theme.error : Theme.accent
                }
            }
        }

        MetricPair {
            visible: card.values.hasInfo === true
            Layout.fillWidth: true
            leftLabel: Texts.subsRemaining
            leftValue: card.values.remaining || ""
            rightLabel: Texts.subsExpiry
            rightValue: card.values.expiry || ""
            namePrefix: card.objectName + "-remaining"
        }

        Text {
            objectName: card.objectName + "-no-traffic"
            visible: card.values.hasInfo === false
            Layout.fillWidth: true
            text: Texts.subsNoTrafficInfo
            font: Theme.font(13, 400, Theme.revision)
            color: Theme.secondaryText
            wrapMode: Text.Wrap
        }
        Text {
            objectName: card.objectName + "-no-expiry"
            visible: card.values.hasInfo === false
            Layout.fillWidth: true
            text: Texts.subsNoExpiryInfo
            font: Theme.font(13, 400, Theme.revision)
            color: Theme.secondaryText
            wrapMode: Text.Wrap
        }

        Text {
            objectName: card.objectName + "-tags"
            visible: text.length > 0
            Layout.fillWidth: true
            text: card.values.tags || ""
            font: Theme.font(11, 400, Theme.revision)
            lineHeight: 1.5
            color: card.values.tagsError ? Theme.error : Theme.secondaryText
            wrapMode: Text.Wrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.border
        }

        Flow {
            Layout.fillWidth: true
            spacing: 12
            Text {
                id: servers
                objectName: card.objectName + "-servers"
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
                objectName: card.objectName + "-updated"
                text: card.values.updated || ""
                font: Theme.font(11, 400, Theme.revision)
                color: Theme.secondaryText
            }
        }
    }
}
