import QtQuick
import QtQuick.Layouts
import Vantor.Ui
import Vantor.Pages.About

// The about sheet: logo, name, tagline, the version line and the kernel line. A tap on
// the version line checks for updates or opens the update sheet; holding it for 800 ms
// (or Shift+Enter) opens the diagnostics sheet above this one.
ColumnLayout {
    id: body
    property var sheet
    spacing: 8

    AboutModel {
        id: about
        shell: Shell
        onOpenSheetRequested: opener.open(() => about.sheetOpen = false)
        onLongPressed: Sheets.open(diagnosticsBody, { titleSource: Texts, titleProperty: "diagTitle" })
    }
    UpdateSheetOpener { id: opener }
    Connections {
        target: body.sheet
        ignoreUnknownSignals: true
        function onFinished() { about.close() }
    }
    Component { id: diagnosticsBody; DiagnosticsBody {} }

    VantorLogo {
        objectName: "about-logo"
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 4
        size: 64
    }
    Text {
        objectName: "about-name"
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        text: Texts.appName
        font: Theme.titleLarge.font
        color: Theme.titleLarge.color
        wrapMode: Text.Wrap
    }
    Text {
        objectName: "about-tagline"
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        text: Texts.appTagline
        font: Theme.bodySmall.font
        color: Theme.bodySmall.color
        wrapMode: Text.Wrap
    }
    FocusScope {
        id: versionLine
        objectName: "about-version"
        Layout.fillWidth: true
        implicitHeight: Math.max(Rules.minTarget, versionText.implicitHeight + 8)
        activeFocusOnTab: true
        Accessible.role: Accessible.Button
        Accessible.name: versionText.text
        Accessible.onPressAction: about.tap()
        Keys.onPressed: event => {
            if (event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter && event.key !== Qt.Key_Space)
                return
            event.accepted = true
            if (event.modifiers & Qt.ShiftModifier)
                about.longPress()
            else
                about.tap()
        }
        Rectangle {
            anchors.fill: parent
            radius: 8
            color: versionLine.activeFocus ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.12)
                                           : "transparent"
        }
        Text {
            id: versionText
            objectName: "about-version-text"
            anchors.centerIn: parent
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: about.versionText
            font: Theme.bodySmall.font
            color: about.accented ? Theme.accent : Theme.bodySmall.color
            wrapMode: Text.Wrap
        }
        MouseArea {
            objectName: "about-version-area"
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onPressed: about.press()
            onReleased: about.release()
            onCanceled: about.cancel()
            onExited: if (pressed) about.cancel()
        }
    }
    Text {
        objectName: "about-update-refusal"
        visible: text.length > 0
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        text: about.updateRefusal
        font: Theme.bodySmall.font
        color: Theme.warning
        wrapMode: Text.Wrap
    }
    Text {
        objectName: "about-kernel"
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        text: about.kernelLine
        font: Theme.bodySmall.font
        color: Theme.secondaryText
        wrapMode: Text.Wrap
    }
}
