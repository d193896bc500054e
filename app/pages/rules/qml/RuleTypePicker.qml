import QtQuick
import QtQuick.Layouts
import Vantor.Ui

// The rule type picker: the basic types, then the advanced ones; closes with the
// chosen type's name.
ColumnLayout {
    id: picker
    property var sheet
    property var form
    spacing: 8

    component TypeCard: VantorCard {
        backdrop: Theme.surface
        id: typeCard
        property var types: []
        Layout.fillWidth: true
        implicitHeight: typeRows.implicitHeight
        ColumnLayout {
            id: typeRows
            width: parent.width
            spacing: 0
            Repeater {
                model: typeCard.types
                ColumnLayout {
                    required property var modelData
                    required property int index
                    Layout.fillWidth: true
                    spacing: 0
                    VantorDivider {
                        visible: index > 0
                        Layout.fillWidth: true
                        Layout.leftMargin: 14
                        color: Theme.border
                    }
                    VantorRow {
                        objectName: "type-" + modelData.type
                        Layout.fillWidth: true
                        title: modelData.label
                        readonly property bool isCurrent: modelData.checked
                        // A choice row: a check mark on the current one, no chevron on the others.
                        trailing: isCurrent ? tick : blank
                        tapAction: () => picker.sheet.finish(modelData.type)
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
            objectName: "type-tick"
            implicitWidth: 18
            implicitHeight: 18
            name: "tick"
            color: Theme.accent
        }
    }

    TypeCard { objectName: "types-basic"; types: picker.form ? picker.form.basicTypes : [] }
    SectionLabel { Layout.fillWidth: true; text: Texts.ruleTypeAdvanced }
    TypeCard { objectName: "types-advanced"; types: picker.form ? picker.form.advancedTypes : [] }
}
