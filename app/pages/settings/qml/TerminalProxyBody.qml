import QtQuick
import QtQuick.Layouts
import Vantor.Ui
import Vantor.Pages.Settings

// The terminal-proxy sheet's body: follows the controller, so it switches between its
// forms by itself while open.
ColumnLayout {
    id: body
    property var sheet
    spacing: 10

    TerminalProxyModel { id: proxy; shell: Shell; clipboard: Clipboard }
    Component.onDestruction: proxy.close()

    Text {
        objectName: "terminal-proxy-body-text"
        visible: proxy.hasView && !proxy.showsCommands
        Layout.fillWidth: true
        text: proxy.status === "notNeededInTun" ? Texts.terminalProxyTunBody : Texts.terminalProxyQuickBody
        font: Theme.bodyMedium.font
        color: Theme.text
        lineHeight: 1.4
        wrapMode: Text.Wrap
    }

    ColumnLayout {
        visible: proxy.showsCommands
        Layout.fillWidth: true
        spacing: 10
        Text {
            objectName: "terminal-proxy-hint"
            Layout.fillWidth: true
            text: Texts.terminalProxyHint
            font: Theme.bodyMedium.font
            color: Theme.text
            lineHeight: 1.4
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "terminal-proxy-needs-connection"
            visible: !proxy.connected
            Layout.fillWidth: true
            text: Texts.terminalProxyNeedsConnection
            font: Theme.bodySmall.font
            color: Theme.warning
            wrapMode: Text.Wrap
        }
        SectionLabel { Layout.fillWidth: true; text: Texts.terminalProxyAddress }
        CommandBox {
            objectName: "terminal-proxy-address-box"
            Layout.fillWidth: true
            text: proxy.address
            family: proxy.fontFamily
            pixelSize: 14
            strong: true
        }
        Repeater {
            model: proxy.shellNames
            delegate: ColumnLayout {
                id: shellBlock
                required property string modelData
                readonly property bool copied: proxy.revision >= 0 && proxy.copied(modelData)
                Layout.fillWidth: true
                spacing: 6
                SectionLabel {
                    objectName: "terminal-proxy-label-" + shellBlock.modelData
                    Layout.fillWidth: true
                    text: proxy.revision >= 0 ? proxy.shellLabel(shellBlock.modelData) : ""
                }
                CommandBox {
                    objectName: "terminal-proxy-command-" + shellBlock.modelData + "-box"
                    Layout.fillWidth: true
                    text: proxy.revision >= 0 ? proxy.command(shellBlock.modelData) : ""
                    family: proxy.fontFamily
                }
                VantorButton {
                    objectName: "terminal-proxy-copy-" + shellBlock.modelData
                    Layout.alignment: Qt.AlignRight
                    iconName: shellBlock.copied ? "tick" : "copy"
                    text: shellBlock.copied ? Texts.terminalProxyCopied : Texts.terminalProxyCopy
                    pressAction: () => proxy.copy(shellBlock.modelData)
                }
            }
        }
        Text {
            objectName: "terminal-proxy-copy-failed"
            visible: proxy.copyFailed
            Layout.fillWidth: true
            text: Texts.terminalProxyCopyFailed
            font: Theme.bodySmall.font
            color: Theme.error
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "terminal-proxy-mac-port-note"
            visible: proxy.posix
            Layout.fillWidth: true
            text: proxy.posix ? Texts.terminalProxyMacPortNote("12450", "12451", "12459", Texts.revision) : ""
            font: Theme.bodySmall.font
            color: Theme.secondaryText
            wrapMode: Text.Wrap
        }
    }

    VantorButton {
        objectName: "terminal-proxy-ok"
        Layout.fillWidth: true
        Layout.topMargin: 6
        primary: true
        text: Texts.commonOk
        pressAction: () => body.sheet.finish(true)
    }
}
