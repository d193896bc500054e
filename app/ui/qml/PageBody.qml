import QtQuick
import QtQuick.Layouts
import Vantor.Ui

// The page area's content for one page. The pages come with their own screens; until
// then each shows its title only.
ColumnLayout {
    id: body
    property string page

    spacing: 12
    Text {
        objectName: "page-title-" + body.page
        Layout.fillWidth: true
        text: body.page === "subscriptions" ? Texts.navSubscriptions
            : body.page === "settings" ? Texts.navSettings : Texts.navHome
        font: Theme.headlineMedium.font
        color: Theme.headlineMedium.color
        Accessible.role: Accessible.Heading
    }
}
