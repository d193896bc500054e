import QtQuick
import QtQuick.Layouts
import Vantor.Ui
import Vantor.Pages.Rules

// The rules sheet: built-in or own rules, and the list of own rules with the add row.
ColumnLayout {
    id: rules
    property var sheet
    readonly property var controller: Shell.controller
    readonly property bool custom: view.custom
    property string editingId
    spacing: 8

    RulesSheetView {
        id: view
        controller: rules.controller
        texts: Texts
    }

    function openEditor(id) {
        editingId = id
        Sheets.open(editorSheet, { titleSource: Texts, titleProperty: id.length > 0 ? "ruleEdit" : "ruleAdd" })
    }
    property Component editorSheet: Component { RuleEditor { ruleId: rules.editingId } }

    VantorSegment {
        objectName: "rules-source"
        Layout.fillWidth: true
        options: [
            { value: false, label: Texts.rulesSystem },
            { value: true, label: Texts.rulesCustom },
        ]
        current: view.custom
        changeAction: value => view.chooseSource(value)
    }
    Text {
        objectName: "rules-global-hint"
        visible: view.globalMode
        Layout.fillWidth: true
        text: Texts.rulesGlobalHint
        font: Theme.bodySmall.font
        color: Theme.bodySmall.color
        wrapMode: Text.Wrap
    }

    SectionLabel {
        visible: !rules.custom
        Layout.fillWidth: true
        text: Texts.rulesSystemSection
    }
    VantorCard {
        backdrop: Theme.surface
        objectName: "rules-system"
        visible: !rules.custom
        Layout.fillWidth: true
        implicitHeight: defaultRow.implicitHeight
        VantorRow {
            id: defaultRow
            width: parent.width
            title: Texts.rulesUseDefault
            trailing: Component {
                VantorIcon { implicitWidth: 18; implicitHeight: 18; name: "tick"; color: Theme.accent }
            }
        }
    }
    Text {
        visible: !rules.custom
        Layout.fillWidth: true
        text: Texts.rulesDefaultHint
        font: Theme.bodySmall.font
        color: Theme.bodySmall.color
        wrapMode: Text.Wrap
    }

    SectionLabel {
        visible: rules.custom
        Layout.fillWidth: true
        text: Texts.rulesSiteSection
    }
    VantorCard {
        backdrop: Theme.surface
        objectName: "rules-list"
        visible: rules.custom
        Layout.fillWidth: true
        implicitHeight: ruleRows.implicitHeight
        ColumnLayout {
            id: ruleRows
            width: parent.width
            spacing: 0
            Repeater {
                model: view.rows
                ColumnLayout {
                    required property var modelData
                    required property int index
                    Layout.fillWidth: true
                    spacing: 0
                    VantorRow {
                        objectName: "rule-row-" + index
                        Layout.fillWidth: true
                        title: modelData.value
                        value: modelData.detail
                        tapAction: () => rules.openEditor(modelData.id)
                    }
                    VantorDivider {
                        objectName: "rule-divider-" + index
                        Layout.fillWidth: true
                        color: Theme.border
                    }
                }
            }
            VantorRow {
                objectName: "rule-add"
                Layout.fillWidth: true
                title: Texts.ruleAdd
                iconName: "add"
                tapAction: () => rules.openEditor("")
            }
        }
    }
    Text {
        visible: rules.custom
        Layout.fillWidth: true
        text: Texts.rulesSiteHint
        font: Theme.bodySmall.font
        color: Theme.bodySmall.color
        wrapMode: Text.Wrap
    }
}
