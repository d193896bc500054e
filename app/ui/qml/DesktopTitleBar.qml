import QtQuick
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

    // The name after the menu button, the three window buttons at the end, all centred
    // on the line; a name taller than the bar sets the line.
    Item {
        id: line
        readonly property real lineHeight: Math.max(height, appName.height)
        anchors.fill: parent
        VantorIconButton {
            id: menuButton
            objectName: "titlebar-menu"
            visible: !Shell.persistentSidebar
            y: Math.round((line.lineHeight - height) / 2)
            iconName: "menu"
            tooltip: Texts.tooltipOpenNavigation
            pressAction: () => bar.openNavigation()
        }
        Text {
            id: appName
            x: (menuButton.visible ? menuButton.width : 0) + 18
            y: Math.round((line.lineHeight - height) / 2)
            width: minimizeButton.x - x
            height: Math.ceil(implicitHeight)
            text: Texts.appName
            font: Theme.bodySmall.font
            color: Theme.bodySmall.color
            elide: Text.ElideRight
        }
        VantorIconButton {
            id: minimizeButton
            objectName: "titlebar-minimize"
            x: maximizeButton.x - width
            y: Math.round((line.lineHeight - height) / 2)
            iconName: "minimize"
            tooltip: Texts.tooltipMinimize
            pressAction: () => Shell.minimizeWindow()
        }
        VantorIconButton {
            id: maximizeButton
            objectName: "titlebar-maximize"
            x: closeButton.x - width
            y: Math.round((line.lineHeight - height) / 2)
            iconName: Window.window && Window.window.visibility === Window.Maximized ? "restore" : "maximize"
            tooltip: Texts.tooltipMaximize
            pressAction: () => Shell.toggleMaximized()
        }
        VantorIconButton {
            id: closeButton
            objectName: "titlebar-close"
            x: parent.width - width
            y: Math.round((line.lineHeight - height) / 2)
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
