import QtQuick
import QtQuick.Layouts
import Vantor.Ui

// The subscriptions screen's body in the shell's page area.
ColumnLayout {
    id: page
    spacing: 12
    Text {
        objectName: "page-title-subscriptions"
        Layout.fillWidth: true
        text: Texts.navSubscriptions
        font: Theme.headlineMedium.font
        color: Theme.headlineMedium.color
        Accessible.role: Accessible.Heading
    }
}
