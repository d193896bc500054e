import QtQuick
import Vantor.Ui

// One page in the page area: the screen's own body from its module, or only the page's
// title in a program that carries the shell alone. Kept once made, hidden while another
// page shows: a switch shows what was built instead of building it again. The page in
// sight at the start is made with the first frame; any other when first shown, a slice
// at a time between frames: it shows a few frames after the switch, and no frame waits
// for it; until then the page's title stands where its body will be, so the area never
// shows empty. A page never shown is never made, so a user pays for what he opens.
Item {
    id: body
    property string page
    readonly property bool current: Shell.page === page
    // Set once the page has shown; the body is made then and stays.
    property bool made: false
    // Set by the shell after its first frame: a page made from then on is made in
    // slices between frames.
    property bool started: false
    // The part of the body inside the page area, in the body's coordinates; a body that
    // declares the same two properties gets them, to build only what is in view. A page
    // out of sight keeps what it had.
    property real viewTop: 0
    property real viewHeight: 0
    readonly property url source: Shell.pageSource(page)

    objectName: current ? "page-body" : "page-body-" + page
    visible: current
    implicitHeight: loader.item ? loader.item.implicitHeight : bare.implicitHeight
    onCurrentChanged: if (current) made = true
    Component.onCompleted: if (current) made = true

    // Behind the page, a backdrop in the window's colour over the page area's view, hidden
    // with the page: a renderer that paints in software repaints what every node taken
    // out of the scene covered, and the backdrop makes that one rectangle instead of a
    // region of one per item.
    Rectangle {
        visible: loader.item !== null
        x: body.parent ? -body.x : 0
        y: body.viewTop
        width: body.parent ? body.parent.width : body.width
        height: body.viewHeight
        color: Theme.background
    }
    Loader {
        id: loader
        objectName: body.current ? "page-loader" : ""
        width: body.width
        active: body.made && body.source.toString().length > 0
        asynchronous: body.started
        // A body still being made stays out of sight, so its rows do not lay out at the
        // passing widths of a body not yet complete.
        visible: status !== Loader.Loading
        source: active ? body.source : ""
        onLoaded: {
            if ("viewTop" in item) item.viewTop = Qt.binding(() => body.viewTop)
            if ("viewHeight" in item) item.viewHeight = Qt.binding(() => body.viewHeight)
        }
    }

    // The page's title alone: all of a page without a body of its own, and the stand-in
    // of one still being made.
    Text {
        id: bare
        readonly property bool wanted: body.made && (!loader.active || loader.status === Loader.Loading)
        objectName: loader.active ? "page-standin-title-" + body.page : "page-title-" + body.page
        visible: wanted
        width: body.width
        // Empty behind a page's own body: a hidden text is still shaped and its glyphs
        // loaded from the (bold) face.
        text: !wanted ? ""
            : body.page === "subscriptions" ? Texts.navSubscriptions
            : body.page === "settings" ? Texts.navSettings : Texts.navHome
        font: Theme.headlineMedium.font
        color: Theme.headlineMedium.color
        Accessible.role: Accessible.Heading
    }
}
