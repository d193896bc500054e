import QtQuick
import QtQuick.Layouts
import Vantor.Ui

// The add chooser: a link, or a QR-code image. Closes with "link" or "scan".
ColumnLayout {
    id: chooser
    property var sheet
    readonly property string sheetDescription: Texts.addSubscriptionHint
    spacing: 0

    VantorCard {
        backdrop: Theme.surface
        Layout.fillWidth: true
        implicitHeight: rows.implicitHeight
        ColumnLayout {
            id: rows
            width: parent.width
            spacing: 0
            VantorRow {
                objectName: "add-link"
                Layout.fillWidth: true
                title: Texts.importLink
                value: Texts.importLinkHint
                iconName: "link"
                tapAction: () => chooser.sheet.finish("link")
            }
            VantorDivider { Layout.fillWidth: true; color: Theme.border }
            VantorRow {
                objectName: "add-scan"
                Layout.fillWidth: true
                title: Texts.scanAdd
                value: Texts.scanHintDesktop
                iconName: "scan"
                tapAction: () => chooser.sheet.finish("scan")
            }
        }
    }
}
