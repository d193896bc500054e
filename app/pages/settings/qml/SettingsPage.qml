import QtQuick
import QtQuick.Layouts
import Vantor.Ui

// The settings screen's body in the shell's page area.
ColumnLayout {
    id: page
    spacing: 12
    Text {
        objectName: "page-title-settings"
        Layout.fillWidth: true
        text: Texts.navSettings
        font: Theme.headlineMedium.font
        color: Theme.headlineMedium.color
        Accessible.role: Accessible.Heading
    }
}
