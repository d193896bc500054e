import QtQuick
import QtQuick.Layouts
import Vantor.Ui
import Vantor.Pages.Settings

// The settings screen's body in the shell's page area: cards of rows over the
// controller's values; every change is one command.
ColumnLayout {
    id: page
    spacing: 12

    SettingsModel { id: settings; shell: Shell }

    // A sheet titled with the text of `titleKey`, which follows the language.
    function openSheet(component, titleKey) {
        Sheets.open(component, { titleSource: Texts, titleProperty: titleKey })
    }

    Text {
        objectName: "page-title-settings"
        Layout.fillWidth: true
        text: Texts.navSettings
        font: Theme.font(28, 600, Theme.revision)
        color: Theme.text
        wrapMode: Text.Wrap
        Accessible.role: Accessible.Heading
    }
    Text {
        objectName: "settings-subtitle"
        Layout.fillWidth: true
        Layout.topMargin: -8
        text: Texts.settingsSubtitle
        font: Theme.bodyMedium.font
        color: Theme.secondaryText
        wrapMode: Text.Wrap
    }

    VantorCard {
        objectName: "settings-brand"
        Layout.fillWidth: true
        bordered: settings.hasDesktopGroup
        implicitHeight: brand.implicitHeight + 28
        RowLayout {
            id: brand
            x: 14
            y: 14
            width: parent.width - 28
            spacing: 12
            VantorLogo { size: 39 }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    Layout.fillWidth: true
                    text: Texts.appName
                    font: Theme.font(17, 600, Theme.revision)
                    color: Theme.text
                    wrapMode: Text.Wrap
                }
                Text {
                    Layout.fillWidth: true
                    text: Texts.appTagline
                    font: Theme.font(11, 400, Theme.revision)
                    color: Theme.secondaryText
                    wrapMode: Text.Wrap
                }
            }
        }
    }

    SectionLabel {
        visible: settings.hasDesktopGroup
        Layout.fillWidth: true
        Layout.topMargin: 4
        text: Texts.settingsDesktop
    }
    SettingsGroup {
        objectName: "settings-desktop-group"
        visible: settings.hasDesktopGroup
        bordered: true
        VantorRow {
            objectName: "settings-method"
            visible: settings.hasMethodRow
            Layout.fillWidth: true
            iconName: "connection-method"
            title: Texts.connectionMethod
            value: settings.methodValue
            tapAction: () => page.openSheet(methodSheet, "connectionMethod")
        }
        SettingsDivider { visible: settings.hasMethodRow }
        VantorRow {
            objectName: "settings-launch-at-login"
            Layout.fillWidth: true
            iconName: "launch-at-login"
            title: Texts.settingsLaunchAtLogin
            trailing: Component {
                VantorSwitch {
                    objectName: "settings-launch-at-login-switch"
                    value: settings.launchAtLogin
                    changeAction: on => settings.setLaunchAtLogin(on)
                    Accessible.name: Texts.settingsLaunchAtLogin
                }
            }
        }
        SettingsDivider {}
        VantorRow {
            objectName: "settings-auto-connect"
            Layout.fillWidth: true
            iconName: "auto-connect"
            title: Texts.settingsAutoConnect
            trailing: Component {
                VantorSwitch {
                    objectName: "settings-auto-connect-switch"
                    value: settings.autoConnect
                    changeAction: on => settings.setAutoConnect(on)
                    Accessible.name: Texts.settingsAutoConnect
                }
            }
        }
        SettingsDivider {}
        VantorRow {
            objectName: "settings-close"
            Layout.fillWidth: true
            iconName: "close-window"
            title: Texts.settingsCloseWindow
            value: settings.closeValue
            tapAction: () => page.openSheet(closeSheet, "settingsCloseWindow")
        }
    }

    SectionLabel {
        Layout.fillWidth: true
        Layout.topMargin: 4
        text: Texts.settingsCommon
    }
    SettingsGroup {
        objectName: "settings-common-group"
        bordered: settings.hasDesktopGroup
        VantorRow {
            objectName: "settings-appearance"
            Layout.fillWidth: true
            iconName: "appearance"
            title: Texts.settingsAppearance
            value: settings.themeValue
            tapAction: () => page.openSheet(appearanceSheet, "settingsAppearance")
        }
        SettingsDivider {}
        VantorRow {
            objectName: "settings-language"
            Layout.fillWidth: true
            iconName: "language"
            title: Texts.settingsLanguage
            value: settings.languageValue
            tapAction: () => page.openSheet(languageSheet, "settingsLanguage")
        }
        SettingsDivider {}
        VantorRow {
            objectName: "settings-rules"
            Layout.fillWidth: true
            iconName: "rules"
            title: Texts.rulesTitle
            value: settings.ruleSourceValue
            tapAction: () => Shell.openTool("rules")
        }
        SettingsDivider {}
        VantorRow {
            objectName: "settings-notifications"
            Layout.fillWidth: true
            iconName: "notifications"
            title: Texts.settingsNotifications
            trailing: Component {
                VantorSwitch {
                    objectName: "settings-notifications-switch"
                    value: settings.notificationsEnabled
                    changeAction: on => settings.setNotificationsEnabled(on)
                    Accessible.name: Texts.settingsNotifications
                }
            }
        }
        SettingsDivider { visible: settings.notificationsDenied }
        VantorRow {
            objectName: "settings-notifications-denied"
            visible: settings.notificationsDenied
            Layout.fillWidth: true
            iconName: "notifications-off"
            destructive: true
            // Shaped even while hidden: set only when shown.
            title: settings.notificationsDenied ? Texts.settingsNotificationsDenied : ""
            tapAction: () => settings.openNotificationSettings()
        }
    }
    Text {
        objectName: "settings-notifications-footnote"
        Layout.fillWidth: true
        Layout.leftMargin: 4
        text: Texts.settingsNotificationsFootnote
        font: Theme.bodySmall.font
        color: Theme.secondaryText
        wrapMode: Text.Wrap
    }

    SectionLabel {
        Layout.fillWidth: true
        Layout.topMargin: 4
        text: Texts.settingsNetworkTools
    }
    // The last two cards lie below the first screen: they are made after the rest, in
    // slices of their own, so no turn of the page's making holds the loop for them.
    Loader {
        Layout.fillWidth: true
        asynchronous: true
        sourceComponent: SettingsGroup {
            objectName: "settings-tools-group"
            bordered: settings.hasDesktopGroup
            VantorRow {
                objectName: "settings-check"
                Layout.fillWidth: true
                iconName: "connection-check"
                title: Texts.checkTitle
                tapAction: () => Shell.openTool("check")
            }
            SettingsDivider { visible: settings.hasTerminalProxyRow }
            VantorRow {
                objectName: "settings-terminal-proxy"
                visible: settings.hasTerminalProxyRow
                Layout.fillWidth: true
                iconName: "terminal"
                title: Texts.terminalProxy
                value: settings.terminalProxyDetail
                tapAction: () => page.openSheet(terminalProxySheet, "terminalProxy")
            }
        }
    }
    Loader {
        Layout.fillWidth: true
        Layout.topMargin: 8
        asynchronous: true
        sourceComponent: SettingsGroup {
            objectName: "settings-about-group"
            bordered: settings.hasDesktopGroup
            VantorRow {
                objectName: "settings-about"
                Layout.fillWidth: true
                iconName: "info"
                title: Texts.aboutTitle
                tapAction: () => Shell.openTool("about")
            }
        }
    }

    Component {
        id: appearanceSheet
        ColumnLayout {
            property var sheet
            spacing: 0
            SettingsModel { id: choices; shell: Shell }
            SettingsGroup {
                backdrop: Theme.surface
                Repeater {
                    model: [
                        { name: "system", label: Texts.themeSystem, icon: "theme-system" },
                        { name: "light", label: Texts.themeLight, icon: "theme-light" },
                        { name: "dark", label: Texts.themeDark, icon: "theme-dark" }
                    ]
                    delegate: ColumnLayout {
                        required property var modelData
                        required property int index
                        Layout.fillWidth: true
                        spacing: 0
                        SettingsDivider { visible: index > 0 }
                        VantorRow {
                            objectName: "choice-theme-" + modelData.name
                            Layout.fillWidth: true
                            iconName: modelData.icon
                            title: modelData.label
                            tapAction: () => {
                                choices.chooseTheme(modelData.name)
                                sheet.finish(modelData.name)
                            }
                            trailing: Component {
                                ChoiceCheck {
                                    objectName: "choice-theme-" + modelData.name + "-mark"
                                    marked: choices.themeMode === modelData.name
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    Component {
        id: languageSheet
        ColumnLayout {
            property var sheet
            spacing: 0
            SettingsModel { id: languages; shell: Shell }
            SettingsGroup {
                backdrop: Theme.surface
                Repeater {
                    model: languages.languageNames
                    delegate: ColumnLayout {
                        required property string modelData
                        required property int index
                        Layout.fillWidth: true
                        spacing: 0
                        SettingsDivider { visible: index > 0 }
                        VantorRow {
                            objectName: "choice-language-" + modelData
                            Layout.fillWidth: true
                            title: languages.language.length >= 0 ? languages.languageLabel(modelData) : ""
                            tapAction: () => {
                                languages.chooseLanguage(modelData)
                                sheet.finish(modelData)
                            }
                            trailing: Component {
                                ChoiceCheck {
                                    objectName: "choice-language-" + modelData + "-mark"
                                    marked: languages.language === modelData
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    Component {
        id: closeSheet
        ColumnLayout {
            id: closeBody
            property var sheet
            readonly property string sheetDescription: Texts.closeSheetHint
            // Built once: the mark stays where it was when the sheet opened.
            property bool keep
            Component.onCompleted: keep = settings.keepRunningOnClose
            spacing: 0
            SettingsGroup {
                backdrop: Theme.surface
                PreferenceChoice {
                    objectName: "choice-close-keepRunning"
                    title: Texts.closeKeepRunning
                    hint: Texts.closeKeepRunningHint
                    selected: closeBody.keep
                    chooseAction: () => {
                        settings.chooseKeepRunningOnClose(true)
                        closeBody.sheet.finish(true)
                    }
                }
                SettingsDivider {}
                PreferenceChoice {
                    objectName: "choice-close-quit"
                    title: Texts.quitApp
                    hint: Texts.closeQuitHint
                    selected: !closeBody.keep
                    chooseAction: () => {
                        settings.chooseKeepRunningOnClose(false)
                        closeBody.sheet.finish(false)
                    }
                }
            }
        }
    }

    Component {
        id: methodSheet
        ColumnLayout {
            id: methodBody
            property var sheet
            readonly property string sheetDescription: Texts.methodSheetHint
            property string method
            Component.onCompleted: method = settings.connectionMethod
            spacing: 0
            SettingsGroup {
                backdrop: Theme.surface
                PreferenceChoice {
                    objectName: "choice-method-tun"
                    title: Texts.methodTun
                    hint: Texts.methodTunHint
                    selected: methodBody.method === "tun"
                    chooseAction: () => {
                        settings.chooseConnectionMethod("tun")
                        methodBody.sheet.finish("tun")
                    }
                }
                SettingsDivider {}
                PreferenceChoice {
                    objectName: "choice-method-quick"
                    title: Texts.methodQuick
                    hint: Texts.methodQuickHint
                    selected: methodBody.method === "quick"
                    chooseAction: () => {
                        settings.chooseConnectionMethod("quick")
                        methodBody.sheet.finish("quick")
                    }
                }
            }
        }
    }

    Component {
        id: terminalProxySheet
        TerminalProxyBody {}
    }
}
