import QtQuick
import QtQuick.Layouts
import Vantor.Ui

// The home screen's body in the shell's page area.
ColumnLayout {
    id: page
    spacing: 12
    Text {
        objectName: "page-title-home"
        Layout.fillWidth: true
        text: Texts.navHome
        font: Theme.headlineMedium.font
        color: Theme.headlineMedium.color
        Accessible.role: Accessible.Heading
    }
}
