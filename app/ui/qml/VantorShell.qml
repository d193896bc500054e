import QtQuick
import Vantor.Ui

// The navigation shell: title bar, sidebar (or drawer in narrow windows) and the page
// area, with the banner of the fallback services above every page.
Item {
    id: shell
    objectName: "shell"

    readonly property real sidePadding: Shell.profile.sidePadding
    readonly property real topPadding: Shell.profile.paddingTop
    readonly property real bottomPadding: Shell.profile.paddingBottom

    // The scene is made before the window gives it a size: an empty size is no layout.
    function relayout() { if (width > 0 && height > 0) Shell.layout(width, height) }
    onWidthChanged: relayout()
    onHeightChanged: relayout()
    Component.onCompleted: {
        relayout()
        if (Shell.sidebarInDrawer) makeDrawer()
        Qt.callLater(() => {
            Shell.firstFrame()
            pageFrame.started = true
            Sheets.prepare()
        })
    }

    // Keeps the control that takes the keyboard focus inside the page area in view.
    function reveal(item) {
        for (let p = item; p; p = p.parent) {
            if (p === pageFrame) {
                const y = item.mapToItem(pageFrame, 0, 0).y
                const bottom = pageArea.contentHeight - pageArea.height
                if (y < pageArea.contentY)
                    pageArea.contentY = Math.max(0, y - 24)
                else if (y + item.height > pageArea.contentY + pageArea.height)
                    pageArea.contentY = Math.min(bottom, y + item.height - pageArea.height + 24)
                return
            }
        }
    }
    Connections {
        target: shell.Window.window
        function onActiveFocusItemChanged() {
            if (shell.Window.activeFocusItem) shell.reveal(shell.Window.activeFocusItem)
        }
    }

    Connections {
        target: Shell
        function onScrollToTop() { pageArea.contentY = 0 }
        function onCloseDrawer() { if (shell.drawer) shell.drawer.close() }
        function onToolRequested(tool, args, byUser) { shell.launchTool(tool, args, byUser) }
    }

    // A tool's launcher lives as long as the shell, so its sheets can keep state. The
    // first time a tool is asked for, its screens are compiled on the engine's loader
    // thread while the loop keeps turning (compiled on the loop, they held it past a
    // frame); the launch follows once they are ready, with the arguments of the last
    // request made meanwhile. Until then a reservation holds the window's input for
    // the sheet to come.
    property var toolLaunchers: ({})
    property var toolRequests: ({})
    // Tools asked for and still compiling; the shell's prompts wait for their sheets.
    property int toolsOpening: 0
    onToolsOpeningChanged: Shell.setToolsOpening(toolsOpening)
    function launchTool(tool, args, byUser) {
        const launcher = toolLaunchers[tool]
        if (launcher !== undefined) {
            launcher.launch(args)
            return
        }
        const waiting = toolRequests[tool]
        if (waiting !== undefined) {
            waiting.args = args
            return
        }
        const source = Shell.toolSource(tool)
        if (source.toString().length === 0) return
        const request = { args: args, component: null, waiting: false, ticket: Sheets.reserve(byUser !== false) }
        toolRequests[tool] = request
        toolsOpening += 1
        const made = () => {
            const component = request.component
            if (component.status === Component.Loading) return
            if (request.waiting) component.statusChanged.disconnect(made)
            delete toolRequests[tool]
            toolsOpening -= 1
            if (component.status !== Component.Ready) {
                console.warn("tool", tool, component.errorString())
                Sheets.fulfil(request.ticket, null)
                return
            }
            const created = component.createObject(shell)
            toolLaunchers[tool] = created
            Sheets.fulfil(request.ticket, () => created.launch(request.args))
        }
        request.component = Qt.createComponent(source, Component.Asynchronous, shell)
        request.waiting = request.component.status === Component.Loading
        if (request.waiting) request.component.statusChanged.connect(made)
        else made()
    }

    // The tray menu's sheet, compiled the first time it is opened.
    property Component trayMenu: null
    function trayMenuSheet() {
        if (trayMenu === null) trayMenu = Qt.createComponent("DesktopMenuSheet.qml")
        return trayMenu
    }

    // Title bar across the top; below it the sidebar beside the page column, which
    // takes the whole width when the sidebar lives in the drawer.
    Item {
        anchors.fill: parent

        DesktopTitleBar {
            id: titleBar
            width: parent.width
            onOpenNavigation: {
                shell.makeDrawer()
                shell.drawer.open()
            }
        }

        Item {
            y: titleBar.height
            width: parent.width
            height: parent.height - y

            Sidebar {
                objectName: "sidebar"
                visible: Shell.persistentSidebar
                width: Shell.sidebarWidth
                height: parent.height
                makeMenuSheet: shell.trayMenuSheet
            }

            Item {
                x: Shell.persistentSidebar ? Shell.sidebarWidth : 0
                width: parent.width - x
                height: parent.height

                Rectangle {
                    id: banner
                    objectName: "fallback-banner"
                    visible: Shell.fallbackNotice.length > 0
                    width: parent.width
                    height: Math.ceil(implicitHeight)
                    implicitHeight: bannerText.implicitHeight + 20
                    color: Qt.rgba(Theme.error.r, Theme.error.g, Theme.error.b, 0.12)
                    Text {
                        id: bannerText
                        objectName: "fallback-banner-text"
                        x: 16
                        width: parent.width - 32
                        anchors.verticalCenter: parent.verticalCenter
                        text: Shell.fallbackNotice
                        font: Theme.bodyMedium.font
                        color: Theme.error
                        wrapMode: Text.Wrap
                    }
                }

                Flickable {
                    id: pageArea
                    objectName: "page-area"
                    y: banner.visible ? banner.height : 0
                    width: parent.width
                    height: parent.height - y
                    clip: true
                    contentWidth: width
                    contentHeight: pageFrame.height
                    boundsBehavior: Flickable.StopAtBounds
                    // Always shown on desktop, as desktop windows do; elsewhere while scrolling.
                    VantorScrollBar {
                        id: pageBar
                        objectName: "page-scroll-bar"
                        flickable: pageArea
                        policy: Shell.profile.desktop ? VantorScrollBar.AlwaysOn : VantorScrollBar.AsNeeded
                        // With nothing to scroll the bar stays as a quiet line.
                        color: size >= 1 ? Theme.border : pressed ? Theme.secondaryText : Theme.muted
                        shownOpacity: 1
                    }

                    // A body per page, made when first shown and kept, hidden while
                    // another shows.
                    Item {
                        id: pageFrame
                        property Item shown: null
                        property bool started: false
                        width: pageArea.width
                        height: Math.max(pageArea.height, (shown ? shown.implicitHeight : 0) + shell.topPadding
                                         + shell.bottomPadding)
                        Repeater {
                            model: ["home", "subscriptions", "settings"]
                            PageBody {
                                id: body
                                required property string modelData
                                page: modelData
                                started: pageFrame.started
                                y: shell.topPadding
                                width: Math.min(pageArea.width - 2 * shell.sidePadding,
                                                Shell.contentMaxWidths[modelData] || 0)
                                x: (pageArea.width - width) / 2
                                onCurrentChanged: if (current) pageFrame.shown = body
                                Component.onCompleted: if (current) pageFrame.shown = body
                                // Only the page in sight follows the view.
                                Binding on viewTop {
                                    when: body.current
                                    value: pageArea.contentY - body.y
                                    restoreMode: Binding.RestoreNone
                                }
                                Binding on viewHeight {
                                    when: body.current
                                    value: pageArea.height
                                    restoreMode: Binding.RestoreNone
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    // The drawer is made the first time the window is narrow enough to use it: a wide
    // window never needs it, nor the popup types under it.
    property QtObject drawer: null
    function makeDrawer() {
        if (drawer !== null) return
        const maker = Qt.createComponent("ShellDrawer.qml")
        if (maker.status !== Component.Ready) {
            console.warn("drawer", maker.errorString())
            return
        }
        drawer = maker.createObject(shell, { shell: shell })
    }
    Connections {
        target: Shell
        function onLayoutChanged() { if (Shell.sidebarInDrawer) shell.makeDrawer() }
    }
}
