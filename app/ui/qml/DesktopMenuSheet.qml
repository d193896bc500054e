import QtQuick
import Vantor.Ui

// The desktop menu sheet's body: connect or disconnect, and the three places.
VantorCard {
    backdrop: Theme.surface
    id: menu
    property var sheet
    bordered: true
    implicitHeight: rows.implicitHeight
    implicitWidth: 320

    Column {
        id: rows
        width: parent.width
        VantorRow {
            objectName: "menu-connection"
            width: parent.width
            title: Shell.connected ? Texts.trayDisconnect : Texts.trayConnect
            tapAction: () => { menu.sheet.finish(); Shell.toggleConnection() }
        }
        VantorRow {
            objectName: "menu-open-app"
            width: parent.width
            title: Texts.trayOpenApp
            tapAction: () => { menu.sheet.finish(); Shell.navigate("home") }
        }
        VantorRow {
            objectName: "menu-subscriptions"
            width: parent.width
            title: Texts.navSubscriptions
            tapAction: () => { menu.sheet.finish(); Shell.navigate("subscriptions") }
        }
        VantorRow {
            objectName: "menu-settings"
            width: parent.width
            title: Texts.navSettings
            tapAction: () => { menu.sheet.finish(); Shell.navigate("settings") }
        }
    }
}
