import QtQuick
import QtQuick.Layouts
import Vantor.Ui
import Vantor.Pages.Subscriptions

// The detail sheet of one subscription: plan figures, automatic updates, facts and
// the commands on it. It follows the view model as the controller updates it.
ColumnLayout {
    id: detail
    property var sheet
    property var subscription: null
    readonly property var controller: Shell.controller
    readonly property var values: view.detail
    spacing: 8

    SubscriptionDetailView {
        id: view
        texts: Texts
        subscription: detail.subscription
    }

    property Component intervalSheet: Component { IntervalSheet { subscription: detail.subscription } }
    // The removal asks about the name the subscription had when it was asked for.
    property Component removeSheet: Component {
        RemoveConfirm {
            readonly property string sheetDescription: Texts.removeConfirm(parent ? parent.argument : "", Texts.revision)
        }
    }

    function remove() {
        const id = detail.subscription.id
        Sheets.open(removeSheet, { titleSource: Texts, titleProperty: "removeSubscription",
                                   argument: detail.subscription.name }, result => {
            if (result === true && detail.sheet && detail.sheet.opened) {
                detail.controller.removeSubscription(id)
                detail.sheet.finish(undefined)
            }
        })
    }

    SectionLabel { Layout.fillWidth: true; text: Texts.detailPlan }
    VantorCard {
        backdrop: Theme.surface
        Layout.fillWidth: true
        implicitHeight: planRows.implicitHeight
        ColumnLayout {
            id: planRows
            width: parent.width
            spacing: 0
            VantorRow {
                objectName: "detail-usage"
                Layout.fillWidth: true
                title: Texts.detailUsage
                value: detail.values.usage || ""
            }
            VantorRow {
                objectName: "detail-expiry"
                Layout.fillWidth: true
                title: Texts.detailExpiry
                value: detail.values.expiry || ""
            }
        }
    }

    SectionLabel { Layout.fillWidth: true; text: Texts.detailUpdateSettings }
    VantorCard {
        backdrop: Theme.surface
        Layout.fillWidth: true
        implicitHeight: updateRows.implicitHeight
        ColumnLayout {
            id: updateRows
            width: parent.width
            spacing: 0
            VantorRow {
                objectName: "detail-auto"
                Layout.fillWidth: true
                title: Texts.detailAutoUpdate
                trailing: Component {
                    VantorSwitch {
                        objectName: "detail-auto-switch"
                        value: detail.subscription ? detail.subscription.autoUpdate : false
                        changeAction: on => detail.controller.setAutoUpdate(detail.subscription.id, on)
                    }
                }
            }
            VantorRow {
                objectName: "detail-frequency"
                visible: detail.subscription ? detail.subscription.autoUpdate : false
                Layout.fillWidth: true
                title: Texts.detailFrequency
                value: detail.values.frequency || ""
                tapAction: () => Sheets.open(detail.intervalSheet, { titleSource: Texts, titleProperty: "detailFrequency" })
            }
            VantorRow {
                objectName: "detail-last-success"
                Layout.fillWidth: true
                title: Texts.detailLastSuccess
                value: detail.values.lastSuccess || ""
            }
        }
    }
    Text {
        objectName: "detail-auto-hint"
        Layout.fillWidth: true
        text: detail.values.autoHint || ""
        font: Theme.bodySmall.font
        color: Theme.bodySmall.color
        wrapMode: Text.Wrap
    }

    SectionLabel { Layout.fillWidth: true; text: Texts.detailInfo }
    VantorCard {
        backdrop: Theme.surface
        Layout.fillWidth: true
        implicitHeight: infoRows.implicitHeight
        ColumnLayout {
            id: infoRows
            width: parent.width
            spacing: 0
            VantorRow {
                objectName: "detail-servers"
                Layout.fillWidth: true
                title: Texts.detailServerCount
                value: detail.values.serverCount || ""
            }
            VantorRow {
                objectName: "detail-edit"
                Layout.fillWidth: true
                title: Texts.detailNameAndLink
                value: Texts.commonEdit
                // Through the add tool, compiled when first opened: the editor's text fields
                // would otherwise load the controls with the page.
                tapAction: () => Shell.openTool("addSubscription", { editing: detail.subscription })
            }
            VantorRow {
                objectName: "detail-host"
                Layout.fillWidth: true
                title: detail.values.host || ""
            }
        }
    }

    VantorCard {
        backdrop: Theme.surface
        Layout.fillWidth: true
        Layout.topMargin: 8
        implicitHeight: actionRows.implicitHeight
        ColumnLayout {
            id: actionRows
            width: parent.width
            spacing: 0
            VantorRow {
                objectName: "detail-update"
                Layout.fillWidth: true
                readonly property bool updating: detail.subscription ? detail.subscription.updating : false
                title: updating ? Texts.commonUpdating : Texts.updateSubscription
                tapAction: updating ? null : () => detail.controller.requestSubscriptionUpdate(detail.subscription.id)
            }
            VantorDivider { Layout.fillWidth: true; color: Theme.border }
            VantorRow {
                objectName: "detail-remove"
                Layout.fillWidth: true
                destructive: true
                title: Texts.removeSubscription
                tapAction: () => detail.remove()
            }
        }
    }
    Text {
        objectName: "detail-error"
        visible: text.length > 0
        Layout.fillWidth: true
        text: detail.values.error || ""
        font: Theme.bodySmall.font
        color: Theme.error
        wrapMode: Text.Wrap
    }
}
