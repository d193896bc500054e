import QtQuick
import Vantor.Ui

// The page area's content for one page: the screen's own body from its module, or only
// the page's title in a program that carries the shell alone.
Item {
    id: body
    property string page
    // The part of the body inside the page area, in the body's coordinates; a body that
    // declares the same two properties gets them, to build only what is in view.
    property real viewTop: 0
    property real viewHeight: 0
    readonly property url source: Shell.pageSource(page)

    implicitHeight: loader.item ? loader.item.implicitHeight : bare.implicitHeight

    // The page left behind goes before the shell's layout follows the next page, and
    // the next page comes with the new layout.
    Connections {
        target: Shell
        function onPageLeaving() {
            if (Shell.page === body.page) return
            body.backdropTurn = !body.backdropTurn
            loader.source = ""
        }
    }
    onSourceChanged: loader.source = source
    Component.onCompleted: loader.source = source

    // Behind each page, one of two backdrops in the window's colour over the page
    // area's view, the other hidden: they change places with the page. A renderer that
    // paints in software repaints what every removed node covered, and the backdrop
    // going with the page makes that one rectangle instead of a region of one per item.
    property bool backdropTurn: false
    Item {
        Repeater {
            model: 2
            Rectangle {
                required property int index
                visible: (index === 1) === body.backdropTurn && loader.item !== null
                x: body.parent ? -body.x : 0
                y: body.viewTop
                width: body.parent ? body.parent.width : body.width
                height: body.viewHeight
                color: Theme.background
            }
        }
    }
    Loader {
        id: loader
        objectName: "page-loader"
        width: body.width
        active: body.source.toString().length > 0
        onLoaded: {
            if ("viewTop" in item) item.viewTop = Qt.binding(() => body.viewTop)
            if ("viewHeight" in item) item.viewHeight = Qt.binding(() => body.viewHeight)
        }
    }

    Text {
        id: bare
        objectName: "page-title-" + body.page
        visible: !loader.active
        width: body.width
        // Empty behind a page's own body: a hidden text is still shaped and its glyphs
        // loaded from the (bold) face.
        text: loader.active ? ""
            : body.page === "subscriptions" ? Texts.navSubscriptions
            : body.page === "settings" ? Texts.navSettings : Texts.navHome
        font: Theme.headlineMedium.font
        color: Theme.headlineMedium.color
        Accessible.role: Accessible.Heading
    }
}
