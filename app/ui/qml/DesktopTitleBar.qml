import QtQuick
import QtQuick.Layouts
import Vantor.Ui

// The custom title bar: the menu button in narrow windows, the application's name,
// and minimise, maximise or restore, and close. The bar itself moves the window.
Rectangle {
    id: bar
    objectName: "titlebar"

    signal openNavigation()

    implicitHeight: Rules.titleBarHeight
    color: Theme.background

    MouseArea {
        objectName: "titlebar-drag"
        anchors.fill: parent
        onPressed: Shell.startWindowMove()
        onDoubleClicked: Shell.toggleMaximized()
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0
        VantorIconButton {
            objectName: "titlebar-menu"
            visible: !Shell.persistentSidebar
            iconName: "menu"
            tooltip: Texts.tooltipOpenNavigation
            pressAction: () => bar.openNavigation()
        }
        Text {
            Layout.fillWidth: true
            Layout.leftMargin: 18
            text: Texts.appName
            font: Theme.bodySmall.font
            color: Theme.bodySmall.color
            elide: Text.ElideRight
        }
        VantorIconButton {
            objectName: "titlebar-minimize"
            iconName: "minimize"
            tooltip: Texts.tooltipMinimize
            pressAction: () => Shell.minimizeWindow()
        }
        VantorIconButton {
            objectName: "titlebar-maximize"
            iconName: Window.window && Window.window.visibility === Window.Maximized ? "restore" : "maximize"
            tooltip: Texts.tooltipMaximize
            pressAction: () => Shell.toggleMaximized()
        }
        VantorIconButton {
            objectName: "titlebar-close"
            iconName: "close"
            tooltip: Texts.tooltipCloseWindow
            pressAction: () => Shell.closeWindow()
        }
    }

    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: Theme.border
    }
}
