import QtQuick
import QtQuick.Layouts
import Vantor.Ui
import Vantor.Pages.Check

// The connection check sheet's body: the introduction, then the rows of the check it
// started. Closing the sheet stops listening to that check, which stops it.
ColumnLayout {
    id: body
    // Null until the sheet's frame hands itself in: a Connections without a
    // target would listen to this column, which has no `closed`.
    property QtObject sheet: null
    spacing: 10

    CheckModel { id: check; shell: Shell }
    // The sheet's frame goes later; its check stops as it closes.
    Connections {
        target: body.sheet
        function onClosed() { check.close() }
    }
    Component.onDestruction: check.close()

    Text {
        objectName: "check-headline"
        Layout.fillWidth: true
        text: check.headline
        font: Theme.titleMedium.font
        color: Theme.titleMedium.color
        wrapMode: Text.Wrap
    }
    Text {
        objectName: "check-promise"
        Layout.fillWidth: true
        text: Texts.checkPromise
        font: Theme.bodySmall.font
        color: Theme.bodySmall.color
        wrapMode: Text.Wrap
    }
    VantorCard {
        backdrop: Theme.surface
        objectName: "check-card"
        Layout.fillWidth: true
        implicitHeight: rows.implicitHeight
        // A status region, which assistive technology reads out as it changes: the
        // description follows every new report.
        Accessible.role: Accessible.StatusBar
        Accessible.name: Texts.checkTitle
        Accessible.description: check.rowValues.join(", ")
        ColumnLayout {
            id: rows
            width: parent.width
            spacing: 0
            Repeater {
                model: [Texts.checkRowNetwork, Texts.checkRowSubscriptions, Texts.checkRowServer, Texts.checkRowProxy]
                delegate: ColumnLayout {
                    required property string modelData
                    required property int index
                    readonly property string key: ["network", "subscriptions", "server", "proxy"][index]
                    visible: index < check.rowValues.length
                    Layout.fillWidth: true
                    spacing: 0
                    VantorDivider {
                        visible: index > 0
                        Layout.fillWidth: true
                        Layout.leftMargin: 16
                        Layout.rightMargin: 16
                        color: Theme.border
                    }
                    VantorRow {
                        objectName: "check-row-" + key
                        Layout.fillWidth: true
                        title: modelData
                        value: index < check.rowValues.length ? check.rowValues[index] : ""
                    }
                }
            }
        }
    }
    VantorButton {
        objectName: "check-button"
        Layout.fillWidth: true
        Layout.topMargin: 6
        primary: true
        text: check.button
        pressAction: check.buttonEnabled ? () => check.start() : null
    }
}
