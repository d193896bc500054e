import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Vantor.Ui
import Vantor.Pages.Rules

// The rule editor: type, value, action, save and (for an existing rule) delete.
ColumnLayout {
    id: editor
    property var sheet
    property string ruleId
    spacing: 10

    RuleEditorForm {
        id: form
        controller: Shell.controller
        texts: Texts
    }
    readonly property alias form: form
    Component.onCompleted: form.begin(editor.ruleId)

    function save() {
        form.value = valueField.text
        if (form.save()) editor.sheet.finish(true)
    }

    property Component typePicker: Component { RuleTypePicker { form: editor.form } }

    VantorCard {
        backdrop: Theme.surface
        Layout.fillWidth: true
        implicitHeight: typeRow.implicitHeight
        VantorRow {
            id: typeRow
            objectName: "rule-type"
            width: parent.width
            title: Texts.ruleType
            value: form.typeLabel
            tapAction: () => Sheets.open(editor.typePicker, { titleSource: Texts, titleProperty: "ruleType" }, type => {
                if (typeof type === "string") form.chooseType(type)
            })
        }
    }

    TextField {
        id: valueField
        objectName: "rule-value"
        Layout.fillWidth: true
        Layout.topMargin: 6
        text: form.value
        placeholderText: background ? background.shownHint : ""
        Accessible.name: form.fieldLabel
        inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
        font: Theme.bodyMedium.font
        color: Theme.text
        selectionColor: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.2)
        selectedTextColor: Theme.text
        padding: 14
        placeholderTextColor: Theme.secondaryText
        onTextChanged: form.value = text
        onAccepted: editor.save()
        background: VantorFieldFrame {
            field: valueField
            label: form.fieldLabel
            hint: form.fieldHint
            error: form.fieldError.length > 0
        }
    }
    Text {
        objectName: "rule-value-error"
        visible: form.fieldError.length > 0
        Layout.fillWidth: true
        text: form.fieldError
        font: Theme.bodySmall.font
        color: Theme.error
        wrapMode: Text.Wrap
    }

    SectionLabel { Layout.fillWidth: true; text: Texts.connectionMethod }
    VantorSegment {
        objectName: "rule-action"
        Layout.fillWidth: true
        options: [
            { value: 0, label: Texts.ruleProxy },
            { value: 1, label: Texts.ruleDirect },
            { value: 2, label: Texts.ruleReject },
        ]
        current: form.action
        changeAction: value => { form.action = value }
    }

    Text {
        objectName: "rule-save-error"
        visible: form.saveError.length > 0
        Layout.fillWidth: true
        text: form.saveError
        font: Theme.bodySmall.font
        color: Theme.error
        wrapMode: Text.Wrap
    }
    VantorButton {
        objectName: "rule-save"
        Layout.fillWidth: true
        primary: true
        text: Texts.ruleSave
        pressAction: () => editor.save()
    }
    VantorButton {
        objectName: "rule-delete"
        visible: !form.isNew
        Layout.fillWidth: true
        destructive: true
        text: Texts.ruleDelete
        pressAction: () => {
            form.remove()
            editor.sheet.finish(undefined)
        }
    }
}
