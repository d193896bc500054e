import QtQuick
import Vantor.Ui

// Brand, navigation, tools, connection status and the tray menu; also the drawer's
// content in narrow windows.
Rectangle {
    id: sidebar

    property string keyPrefix: ""
    // Gives the tray menu's sheet.
    property var makeMenuSheet: null
    signal done()

    color: Theme.sidebar

    // Entries stack 4 apart, each on the whole pixel nearest its exact place, texts
    // taking whole pixels; the status group sits at the foot, below a gap that never
    // goes negative (a short window lets it run past the foot instead).
    Item {
        id: column
        anchors.fill: parent
        anchors.margins: 12
        anchors.topMargin: 16

        // A name too long for the column widens every entry with it.
        readonly property real lineWidth: Math.max(width, brand.x + logo.width + 10 + brandName.width)
        readonly property real navTop: brand.height + 14 + 4
        readonly property real toolsTop: navTop + 3 * 48
        readonly property real rulesTop: toolsTop + 16 + toolsLabel.height + 2 + 4
        readonly property real footTop: Math.max(rulesTop + 2 * 48 + 4,
                                                 height - (1 + 4 + status.height + 4 + Rules.minTarget))

        Item {
            id: brand
            x: 6
            width: column.lineWidth - 6
            height: Math.max(logo.height, brandTexts.height)
            VantorLogo {
                id: logo
                y: Math.round((brand.height - height) / 2)
                size: 34
            }
            Item {
                id: brandTexts
                x: logo.width + 10
                y: Math.round((brand.height - height) / 2)
                width: brand.width - x
                height: brandName.height + brandShort.height
                Text {
                    id: brandName
                    width: Math.ceil(implicitWidth)
                    height: Math.ceil(implicitHeight)
                    text: "Vantor"
                    font: Theme.titleMedium.font
                    color: Theme.titleMedium.color
                }
                Text {
                    id: brandShort
                    y: brandName.height
                    width: brandTexts.width
                    height: Math.ceil(implicitHeight)
                    text: Texts.appNameShort
                    font: Theme.bodySmall.font
                    color: Theme.bodySmall.color
                    elide: Text.ElideRight
                }
            }
        }

        Repeater {
            model: [{ page: "home", icon: "home", label: Texts.navHome },
                    { page: "subscriptions", icon: "subscriptions", label: Texts.navSubscriptions },
                    { page: "settings", icon: "settings", label: Texts.navSettings }]
            SideButton {
                required property var modelData
                required property int index
                objectName: sidebar.keyPrefix + "nav-" + modelData.page
                y: Math.round(column.navTop + index * 48)
                width: column.lineWidth
                text: modelData.label
                iconName: modelData.icon
                navigation: true
                selected: Shell.page === modelData.page
                pressAction: () => { sidebar.done(); Shell.navigate(modelData.page) }
            }
        }

        Text {
            id: toolsLabel
            x: 12
            y: Math.round(column.toolsTop) + 16
            width: column.lineWidth - 12
            height: Math.ceil(implicitHeight)
            text: Texts.sidebarTools
            font: Theme.bodySmall.font
            color: Theme.bodySmall.color
        }
        SideButton {
            objectName: sidebar.keyPrefix + "tool-rules"
            y: Math.round(column.rulesTop)
            width: column.lineWidth
            text: Texts.rulesTitle
            iconName: "rules"
            pressAction: () => { sidebar.done(); Shell.openTool("rules") }
        }
        SideButton {
            objectName: sidebar.keyPrefix + "tool-check"
            y: Math.round(column.rulesTop + 48)
            width: column.lineWidth
            text: Texts.checkTitle
            iconName: "connection-check"
            pressAction: () => { sidebar.done(); Shell.openTool("check") }
        }

        Rectangle {
            y: Math.round(column.footTop)
            width: column.lineWidth
            height: 1
            color: Theme.border
        }
        VantorButtonBase {
            id: status
            objectName: sidebar.keyPrefix + "status-block"
            y: Math.round(column.footTop + 5)
            width: column.lineWidth
            focusPolicy: Qt.StrongFocus
            hoverEnabled: true
            implicitHeight: Math.max(Rules.minTarget, statusColumn.implicitHeight + 16)
            leftPadding: 12
            rightPadding: 12
            onClicked: { sidebar.done(); Shell.statusTapped() }
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            Accessible.role: Accessible.Button
            Accessible.name: Shell.statusText + ", " + Shell.serverText
            background: Rectangle {
                radius: 10
                color: status.hovered ? Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.05) : "transparent"
                border.width: status.visualFocus ? 1.5 : 0
                border.color: Theme.accent
            }
            // The room beyond the two lines is shared in proportion to their heights,
            // the server line starting on a whole pixel; each line sits in the middle
            // of its share.
            contentItem: Item {
                id: statusColumn
                readonly property real serverTop: {
                    const spare = height - statusLine.height - 2 - statusServer.height
                    const share = spare > 0 ? spare * statusLine.height / (statusLine.height + statusServer.height) : 0
                    return Math.round(statusLine.height + share + 2)
                }
                implicitWidth: Math.max(statusLine.implicitWidth, statusServer.implicitWidth)
                implicitHeight: statusLine.height + 2 + statusServer.height
                Item {
                    id: statusLine
                    implicitWidth: statusText.x + statusText.width
                    y: Math.round((statusColumn.serverTop - 2 - height) / 2)
                    width: implicitWidth
                    height: Math.max(statusDot.height, statusText.height)
                    Rectangle {
                        id: statusDot
                        objectName: sidebar.keyPrefix + "status-dot"
                        y: Math.round((statusLine.height - height) / 2)
                        width: 6
                        height: 6
                        radius: 3
                        color: Shell.connected ? Theme.success : Theme.secondaryText
                    }
                    Text {
                        id: statusText
                        objectName: sidebar.keyPrefix + "status-text"
                        x: statusDot.width + 8
                        y: Math.round((statusLine.height - height) / 2)
                        width: Math.ceil(implicitWidth)
                        height: Math.ceil(implicitHeight)
                        text: Shell.statusText
                        font: Theme.labelLarge.font
                        color: Theme.text
                    }
                }
                Text {
                    id: statusServer
                    objectName: sidebar.keyPrefix + "status-server"
                    y: statusColumn.serverTop + Math.round((statusColumn.height - statusColumn.serverTop - height) / 2)
                    // A status line wider than the block widens the server line with it.
                    width: Math.max(statusColumn.width, statusLine.width)
                    height: Math.ceil(implicitHeight)
                    text: Shell.serverText
                    font: Theme.bodySmall.font
                    color: Theme.bodySmall.color
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
        }
        SideButton {
            objectName: sidebar.keyPrefix + "tool-tray"
            y: Math.round(column.footTop + 5 + status.height + 4)
            width: column.lineWidth
            text: Texts.systemTray
            iconName: "tray"
            pressAction: () => { sidebar.done(); Sheets.open(sidebar.makeMenuSheet(), { titleSource: Texts, titleProperty: "systemTray" }) }
        }
    }
}
