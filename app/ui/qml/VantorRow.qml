import QtQuick
import QtQuick.Layouts
import Vantor.Ui

// A settings row: optional icon tile, title, optional value (at the end, or under the
// title when narrow or at large text scales), and a trailing component or a chevron
// when the row has a tap action.
VantorButtonBase {
    id: root

    property string title
    property string value
    property string iconName
    property var tapAction: null
    property Component trailing: null
    property bool destructive: false
    // Decided in sight only: a page made or kept out of sight passes its rows through
    // narrow widths, and a row stacked there and unstacked again left its layouts in a
    // polish loop they gave up on, the title a letter wide.
    readonly property bool stacked: Rules.rowStacked(visible ? width : Number.MAX_VALUE, Theme.textScale)
    readonly property color tint: destructive ? Theme.error : Theme.accent

    enabled: true
    focusPolicy: typeof tapAction === "function" ? Qt.StrongFocus : Qt.NoFocus
    hoverEnabled: typeof tapAction === "function"
    implicitWidth: 360
    implicitHeight: Math.max(Rules.rowMinHeight, implicitContentHeight + topPadding + bottomPadding)
    leftPadding: 14
    rightPadding: 10
    topPadding: 8
    bottomPadding: 8
    onClicked: if (typeof tapAction === "function") tapAction()
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    // Without a tap action, a row that ends in a switch reads as that one toggle.
    readonly property Item trailingItem: trailingLoader.item
    readonly property bool togglesSwitch: typeof tapAction !== "function" && trailingItem !== null
                                          && ("changeAction" in trailingItem)
    Accessible.role: togglesSwitch ? Accessible.CheckBox : Accessible.Button
    Accessible.checkable: togglesSwitch
    Accessible.checked: togglesSwitch && trailingItem.value
    Accessible.name: value.length > 0 ? title + ", " + value : title
    Accessible.onToggleAction: if (togglesSwitch) trailingItem.toggle()

    background: Rectangle {
        color: root.visualFocus ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.12)
             : root.hovered ? Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.04) : "transparent"
    }

    contentItem: RowLayout {
        spacing: 12
        Rectangle {
            visible: root.iconName.length > 0
            Layout.preferredWidth: 30
            Layout.preferredHeight: 30
            radius: 8
            color: Qt.rgba(root.tint.r, root.tint.g, root.tint.b, 0.14)
            VantorIcon {
                anchors.centerIn: parent
                width: 18
                height: 18
                name: root.iconName
                color: root.tint
            }
        }
        GridLayout {
            objectName: root.objectName + "-texts"
            Layout.fillWidth: true
            columns: root.stacked ? 1 : 2
            rowSpacing: 2
            columnSpacing: 12
            Text {
                objectName: root.objectName + "-title"
                Layout.fillWidth: root.stacked || root.value.length === 0
                Layout.maximumWidth: root.availableWidth
                text: root.title
                font: Theme.bodyMedium.font
                color: root.destructive ? Theme.error : Theme.text
                wrapMode: Text.Wrap
            }
            Text {
                objectName: root.objectName + "-value"
                visible: root.value.length > 0
                Layout.fillWidth: true
                text: root.value
                font: Theme.bodySmall.font
                color: Theme.bodySmall.color
                wrapMode: Text.Wrap
                horizontalAlignment: root.stacked ? Text.AlignLeft : Text.AlignRight
            }
        }
        Loader {
            id: trailingLoader
            objectName: root.objectName + "-trailing"
            active: root.trailing !== null
            visible: active
            sourceComponent: root.trailing
        }
        VantorIcon {
            objectName: root.objectName + "-chevron"
            visible: root.trailing === null && typeof root.tapAction === "function"
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
            name: "chevron"
            color: Theme.secondaryText
        }
    }
}
