import QtQuick
import Vantor.Ui

// A scroll bar laid over the right (vertical) or bottom (horizontal) edge of `flickable`:
// a thin handle that tells the part in view. Dragging the handle scrolls; a press on the
// track brings the handle's middle there. AlwaysOn keeps the handle shown, AsNeeded shows
// it while the view moves or the bar is used, then fades it out.
Item {
    id: control

    enum Policy { AsNeeded, AlwaysOff, AlwaysOn }

    property Flickable flickable: null
    property int policy: VantorScrollBar.AsNeeded
    property int orientation: Qt.Vertical
    property real padding: 2
    // The handle's thickness, colour and opacity while shown.
    property real thickness: 6
    property color color: pressed ? "#353637" : "#bdbdbd"
    property real shownOpacity: 0.75

    readonly property bool vertical: orientation === Qt.Vertical
    // The part in view (size) and where it starts (position), as fractions of the content.
    readonly property real size: !flickable ? 0 : vertical ? flickable.visibleArea.heightRatio
                                                           : flickable.visibleArea.widthRatio
    readonly property real position: !flickable ? 0 : vertical ? flickable.visibleArea.yPosition
                                                               : flickable.visibleArea.xPosition
    readonly property bool pressed: track.pressed
    readonly property bool hovered: hover.hovered
    readonly property bool active: pressed || hovered || (flickable !== null && flickable.moving)
    readonly property real length: vertical ? height : width
    readonly property real available: length - 2 * padding
    readonly property real minimumSize: length > 0 ? (vertical ? width : height) / length : 0

    // A handle never shorter than the bar is thick; its position scaled to the room left.
    readonly property real visualPosition: minimumSize > size && size !== 1.0
                                           ? position / (1.0 - size) * (1.0 - minimumSize) : position
    readonly property real visualSize: Math.max(0, Math.min(Math.max(size, minimumSize) + Math.min(0, visualPosition),
                                                            1.0 - visualPosition))

    parent: flickable
    x: flickable && vertical ? flickable.width - width : 0
    y: flickable && !vertical ? flickable.height - height : 0
    width: !vertical ? (flickable ? flickable.width : 0) : thickness + 2 * padding
    height: vertical ? (flickable ? flickable.height : 0) : thickness + 2 * padding
    visible: policy !== VantorScrollBar.AlwaysOff

    function scrollTo(pos) {
        if (!flickable) return
        const start = Math.max(0, Math.min(pos, 1.0 - visualSize))
        if (vertical)
            flickable.contentY = start * flickable.contentHeight + flickable.originY
        else
            flickable.contentX = start * flickable.contentWidth + flickable.originX
    }

    HoverHandler { id: hover }

    MouseArea {
        id: track
        anchors.fill: parent
        // The view under the bar would otherwise take a drag along it as a flick.
        preventStealing: true
        // Where in the handle the press took it; a press on the track takes its middle.
        property real offset: 0
        function at(mouse) {
            return control.available > 0 ? ((control.vertical ? mouse.y : mouse.x) - control.padding) / control.available
                                         : 0
        }
        onPressed: (mouse) => {
            const into = at(mouse) - control.visualPosition
            offset = into > 0 && into < control.visualSize ? into : control.visualSize / 2
        }
        onPositionChanged: (mouse) => control.scrollTo(at(mouse) - offset)
        onReleased: (mouse) => control.scrollTo(at(mouse) - offset)
    }

    Rectangle {
        id: handle
        objectName: control.objectName.length > 0 ? control.objectName + "-handle" : ""
        readonly property real along: control.padding + Math.max(0, control.visualPosition) * control.available
        readonly property real extent: control.visualSize * control.available
        x: control.vertical ? control.padding : along
        y: control.vertical ? along : control.padding
        width: control.vertical ? control.thickness : extent
        height: control.vertical ? extent : control.thickness
        radius: control.thickness / 2
        color: control.color
        opacity: 0.0

        states: State {
            name: "active"
            when: control.policy === VantorScrollBar.AlwaysOn || (control.active && control.size < 1.0)
            PropertyChanges { handle.opacity: control.shownOpacity }
        }
        transitions: Transition {
            from: "active"
            SequentialAnimation {
                PauseAnimation { duration: 450 }
                NumberAnimation { target: handle; duration: 200; property: "opacity"; to: 0.0 }
            }
        }
    }
}
