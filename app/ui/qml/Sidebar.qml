import QtQuick
import QtQuick.Layouts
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

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        anchors.topMargin: 16
        spacing: 4

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 6
            Layout.bottomMargin: 14
            spacing: 10
            VantorLogo { size: 34 }
            ColumnLayout {
                spacing: 0
                Layout.fillWidth: true
                Text {
                    text: "Vantor"
                    font: Theme.titleMedium.font
                    color: Theme.titleMedium.color
                }
                Text {
                    Layout.fillWidth: true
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
                objectName: sidebar.keyPrefix + "nav-" + modelData.page
                Layout.fillWidth: true
                text: modelData.label
                iconName: modelData.icon
                navigation: true
                selected: Shell.page === modelData.page
                pressAction: () => { sidebar.done(); Shell.navigate(modelData.page) }
            }
        }

        Text {
            Layout.fillWidth: true
            Layout.topMargin: 16
            Layout.leftMargin: 12
            Layout.bottomMargin: 2
            text: Texts.sidebarTools
            font: Theme.bodySmall.font
            color: Theme.bodySmall.color
        }
        SideButton {
            objectName: sidebar.keyPrefix + "tool-rules"
            Layout.fillWidth: true
            text: Texts.rulesTitle
            iconName: "rules"
            pressAction: () => { sidebar.done(); Shell.openTool("rules") }
        }
        SideButton {
            objectName: sidebar.keyPrefix + "tool-check"
            Layout.fillWidth: true
            text: Texts.checkTitle
            iconName: "connection-check"
            pressAction: () => { sidebar.done(); Shell.openTool("check") }
        }

        Item { Layout.fillHeight: true }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.border
        }
        VantorButtonBase {
            id: status
            objectName: sidebar.keyPrefix + "status-block"
            Layout.fillWidth: true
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
            contentItem: ColumnLayout {
                id: statusColumn
                spacing: 2
                RowLayout {
                    spacing: 8
                    Rectangle {
                        objectName: sidebar.keyPrefix + "status-dot"
                        width: 6
                        height: 6
                        radius: 3
                        color: Shell.connected ? Theme.success : Theme.secondaryText
                    }
                    Text {
                        objectName: sidebar.keyPrefix + "status-text"
                        text: Shell.statusText
                        font: Theme.labelLarge.font
                        color: Theme.text
                    }
                }
                Text {
                    objectName: sidebar.keyPrefix + "status-server"
                    Layout.fillWidth: true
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
            Layout.fillWidth: true
            text: Texts.systemTray
            iconName: "tray"
            pressAction: () => { sidebar.done(); Sheets.open(sidebar.makeMenuSheet(), { title: Texts.systemTray }) }
        }
    }
}
