import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Vantor.Ui
import Vantor.Pages.Subscriptions

// The subscription editor: link (with paste), optional name, and the import or save
// button. No field takes the focus when it opens, so a stray Enter sends nothing.
ColumnLayout {
    id: editor
    property var sheet
    property string initialUrl
    property var editing: null
    spacing: 10

    SubscriptionEditorForm {
        id: form
        controller: Shell.controller
        texts: Texts
        devices: SubscriptionDevices
    }
    Component.onCompleted: {
        form.begin(editor.editing, editor.initialUrl)
        linkField.cursorPosition = 0
    }

    function save() {
        form.link = linkField.text
        form.name = nameField.text
        if (form.save()) editor.sheet.finish(true)
    }

    // Placed by hand, not by a layout: the field's height follows its own width (the
    // label at rest wraps), which a layout settles once, with a width not yet final,
    // and then leaves the field taller than the room it gave it.
    Item {
        Layout.fillWidth: true
        // Room for the floated label above the outline.
        Layout.topMargin: 6
        implicitHeight: linkField.height
        TextArea {
            id: linkField
            objectName: "editor-link"
            width: parent.width - pasteButton.width - 6
            // Tall enough for its label at rest, however narrow the sheet.
            height: Math.min(100, Math.max(56, implicitHeight,
                                           (background ? background.restingLabelHeight : 0) + topPadding + bottomPadding))
            text: form.link
            placeholderText: background ? background.shownHint : ""
            Accessible.name: Texts.fieldUrl
            wrapMode: TextEdit.WrapAnywhere
            inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
            font: Theme.bodyMedium.font
            color: Theme.text
            selectionColor: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.2)
            selectedTextColor: Theme.text
            padding: 14
            placeholderTextColor: Theme.secondaryText
            activeFocusOnTab: true
            KeyNavigation.priority: KeyNavigation.BeforeItem
            KeyNavigation.tab: pasteButton
            onTextChanged: form.link = text
            background: VantorFieldFrame {
                field: linkField
                label: Texts.fieldUrl
                hint: "https://example.com/api/v1/client/subscribe?token=…"
                error: form.linkError.length > 0
            }
        }
        VantorIconButton {
            id: pasteButton
            objectName: "editor-paste"
            x: parent.width - width
            y: (linkField.height - height) / 2
            iconName: "paste"
            tooltip: Texts.pasteLink
            pressAction: () => { form.paste(); linkField.text = form.link; linkField.cursorPosition = 0 }
        }
    }
    Text {
        objectName: "editor-link-error"
        visible: form.linkError.length > 0
        Layout.fillWidth: true
        text: form.linkError
        font: Theme.bodySmall.font
        color: Theme.error
        wrapMode: Text.Wrap
    }

    TextField {
        id: nameField
        objectName: "editor-name"
        Layout.fillWidth: true
        Layout.topMargin: 10
        text: form.name
        placeholderText: background ? background.shownHint : ""
        Accessible.name: Texts.fieldName
        font: Theme.bodyMedium.font
        color: Theme.text
        selectionColor: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.2)
        selectedTextColor: Theme.text
        padding: 14
        placeholderTextColor: Theme.secondaryText
        onTextChanged: form.name = text
        onAccepted: editor.save()
        background: VantorFieldFrame {
            field: nameField
            label: Texts.fieldName
            hint: Texts.fieldNameHint
        }
    }

    Text {
        Layout.fillWidth: true
        text: Texts.editorGroupHint
        font: Theme.bodySmall.font
        color: Theme.bodySmall.color
        wrapMode: Text.Wrap
    }
    Text {
        objectName: "editor-error"
        visible: form.error.length > 0
        Layout.fillWidth: true
        text: form.error
        font: Theme.bodySmall.font
        color: Theme.error
        wrapMode: Text.Wrap
    }
    VantorButton {
        objectName: "editor-save"
        Layout.fillWidth: true
        primary: true
        text: form.buttonText
        pressAction: () => editor.save()
    }
}
