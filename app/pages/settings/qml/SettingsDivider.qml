import QtQuick
import QtQuick.Layouts
import Vantor.Ui

VantorDivider {
    Layout.fillWidth: true
    Layout.leftMargin: 16
    Layout.rightMargin: 16
    color: Theme.border
}
