import QtQuick
import QtQuick.Templates as T
import Vantor.Ui

// The sidebar as a drawer from the left edge of a narrow window. Made the first time
// the window is narrow, so a wide window never loads the popup types.
T.Drawer {
    id: drawer

    // The shell that opens it: the drawer is as tall as the shell and shares its tray menu.
    required property Item shell

    objectName: "drawer"
    parent: T.Overlay.overlay
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding)
    width: Rules.drawerWidth
    height: shell.height
    edge: Qt.LeftEdge
    interactive: !Shell.persistentSidebar
    padding: 0
    rightPadding: 1  // a hairline of the drawer's colour along its open edge
    enter: Transition { NumberAnimation { property: "position"; to: 1; duration: Theme.motion(200) } }
    exit: Transition { NumberAnimation { property: "position"; to: 0; duration: Theme.motion(200) } }
    background: Rectangle { color: Theme.sidebar }
    T.Overlay.modal: Rectangle { color: "#7f28282a" }
    T.Overlay.modeless: Rectangle { color: "#1e28282a" }
    // Built when the window is narrow enough to use it, not beside the sidebar.
    contentItem: Loader {
        active: Shell.sidebarInDrawer || drawer.visible
        sourceComponent: Sidebar {
            keyPrefix: "drawer-"
            makeMenuSheet: drawer.shell.trayMenuSheet
            onDone: drawer.close()
        }
    }
}
