import QtQuick
import QtQuick.Layouts
import Vantor.Ui

// One card of rows; put a SettingsDivider before every row but the first.
VantorCard {
    id: group
    default property alias rows: column.data
    Layout.fillWidth: true
    implicitHeight: column.implicitHeight
    ColumnLayout {
        id: column
        width: group.width
        spacing: 0
    }
}
