import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Vantor.Ui

// Every shared component in every state, for review; not part of the product.
Rectangle {
    id: gallery
    objectName: "gallery"
    color: Theme.background

    property string segmentValue: "smart"
    property bool switchValue: true

    Component {
        id: sampleSheet
        ColumnLayout {
            property var sheet
            spacing: 12
            VantorCard {
                Layout.fillWidth: true
                bordered: true
                implicitHeight: rows.implicitHeight
                Column {
                    id: rows
                    width: parent.width
                    VantorRow { width: parent.width; title: Texts.trayConnect; tapAction: () => sheet.finish(1) }
                    VantorRow { width: parent.width; title: Texts.navSettings; tapAction: () => sheet.finish(2) }
                }
            }
            VantorButton {
                objectName: "gallery-sheet-ok"
                Layout.fillWidth: true
                primary: true
                text: Texts.commonOk
                pressAction: () => sheet.finish(0)
            }
        }
    }

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 56
        clip: true
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }

        ColumnLayout {
            id: column
            x: 28
            y: 28
            width: Math.min(parent.width - 56, 760)
            spacing: 14

            Text {
                text: "Vantor.Ui"
                font: Theme.headlineMedium.font
                color: Theme.headlineMedium.color
            }

            SectionLabel { Layout.fillWidth: true; text: "VantorButton" }
            Flow {
                Layout.fillWidth: true
                spacing: 10
                VantorButton { text: Texts.trayConnect; primary: true; pressAction: () => {} }
                VantorButton { text: Texts.commonOk; pressAction: () => {} }
                VantorButton { text: Texts.trayDisconnect; primary: true; destructive: true; pressAction: () => {} }
                VantorButton { text: Texts.trayDisconnect; destructive: true; pressAction: () => {} }
                VantorButton { text: Texts.rulesTitle; iconName: "rules"; pressAction: () => {} }
                VantorButton { text: Texts.commonOk; primary: true }
                VantorButton { text: Texts.commonClose }
                VantorButton {
                    objectName: "gallery-open-sheet"
                    text: Texts.systemTray
                    iconName: "tray"
                    pressAction: () => Sheets.open(sampleSheet, { title: Texts.systemTray, description: Texts.sidebarNoServer })
                }
            }

            SectionLabel { Layout.fillWidth: true; text: "VantorSwitch" }
            Row {
                spacing: 10
                VantorSwitch { value: gallery.switchValue; changeAction: (v) => gallery.switchValue = v }
                VantorSwitch { value: false }

            }

            SectionLabel { Layout.fillWidth: true; text: "VantorSegment" }
            VantorSegment {
                Layout.fillWidth: true
                current: gallery.segmentValue
                changeAction: (v) => gallery.segmentValue = v
                options: [{ value: "smart", label: Texts.modeSmart }, { value: "global", label: Texts.modeGlobal }]
            }
            VantorSegment {
                Layout.preferredWidth: 300
                current: "b"
                options: [{ value: "a", label: Texts.modeSmartLong, shortLabel: Texts.modeSmart },
                          { value: "b", label: Texts.modeGlobalLong, shortLabel: Texts.modeGlobal },
                          { value: "c", label: Texts.methodQuick }]
            }
            VantorSegment {
                Layout.preferredWidth: 220
                compact: true
                current: "tun"
                options: [{ value: "tun", label: Texts.methodTun }, { value: "quick", label: Texts.methodQuick },
                          { value: "x", label: Texts.navHome }]
            }

            SectionLabel {
                Layout.fillWidth: true
                text: "VantorCard · VantorRow"
                trailing: Component { VantorIcon { width: 16; height: 16; name: "check"; color: Theme.success } }
            }
            VantorCard {
                Layout.fillWidth: true
                implicitHeight: cardRows.implicitHeight
                Column {
                    id: cardRows
                    width: parent.width
                    VantorRow { width: parent.width; title: Texts.connectionMethod; value: Texts.methodTun; iconName: "settings"; tapAction: () => {} }
                    VantorRow { width: parent.width; title: Texts.modeTitle; value: Texts.modeSmartLong }
                    VantorRow {
                        width: parent.width
                        title: Texts.navSettings
                        iconName: "tray"
                        trailing: Component { VantorSwitch { value: true } }
                    }
                    VantorRow { width: parent.width; title: Texts.trayDisconnect; iconName: "close"; destructive: true; tapAction: () => {} }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 14
                VantorCard {
                    Layout.preferredWidth: 320
                    bordered: true
                    implicitHeight: narrowRow.implicitHeight
                    VantorRow { id: narrowRow; width: parent.width; title: Texts.connectionMethod; value: Texts.methodTunHint }
                }
                VantorCard {
                    Layout.fillWidth: true
                    padding: 16
                    bordered: true
                    implicitHeight: fits.implicitHeight + 32
                    Column {
                        id: fits
                        width: parent.width
                        spacing: 6
                        VantorFitLabel { width: 90; text: "Verbindungsprüfung"; textStyle: Theme.labelLarge }
                        VantorFitLabel { width: 90; text: "one two three four"; textStyle: Theme.bodySmall }
                    }
                }
            }

            SectionLabel { Layout.fillWidth: true; text: "VantorMark · VantorLogo · VantorIcon" }
            Row {
                spacing: 16
                VantorMark { color: Theme.accent }
                VantorMark { width: 44; height: 44; color: Theme.text }
                VantorLogo { size: 34 }
                VantorLogo { size: 64 }
                Repeater {
                    model: ["close", "chevron", "menu", "minimize", "maximize", "restore", "home", "subscriptions",
                            "settings", "rules", "check", "tray"]
                    VantorIcon { width: 20; height: 20; name: modelData; color: Theme.secondaryText }
                }
            }
        }
    }
}
