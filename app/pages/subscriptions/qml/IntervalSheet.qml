import QtQuick
import QtQuick.Layouts
import Vantor.Ui
import Vantor.Pages.Subscriptions

// The update interval choice: 6, 12, 24 (recommended) or 48 hours; a choice is sent
// and the sheet closes.
ColumnLayout {
    id: intervals
    property var sheet
    property var subscription: null
    spacing: 0

    SubscriptionDetailView {
        id: view
        texts: Texts
        subscription: intervals.subscription
    }

    VantorCard {
        backdrop: Theme.surface
        Layout.fillWidth: true
        implicitHeight: rows.implicitHeight
        ColumnLayout {
            id: rows
            width: parent.width
            spacing: 0
            Repeater {
                model: view.detail.intervals || []
                VantorRow {
                    required property var modelData
                    objectName: "interval-" + modelData.hours
                    Layout.fillWidth: true
                    title: modelData.label
                    readonly property bool isCurrent: modelData.checked
                    // A choice row: a check mark on the current one, no chevron on the others.
                    trailing: isCurrent ? tick : blank
                    // Read before the choice is sent: its new state remakes these rows
                    // at once, and this row's names go with it.
                    tapAction: () => {
                        const sheet = intervals.sheet
                        const id = intervals.subscription.id
                        const hours = modelData.hours
                        Shell.controller.setUpdateFrequency(id, hours)
                        sheet.finish(hours)
                    }
                }
            }
        }
    }
    Component {
        id: blank
        Item { implicitWidth: 18; implicitHeight: 18 }
    }
    Component {
        id: tick
        VantorIcon {
            objectName: "interval-tick"
            implicitWidth: 18
            implicitHeight: 18
            name: "tick"
            color: Theme.accent
        }
    }
}
