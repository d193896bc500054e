import QtQuick
import Vantor.Ui

// A tooltip for `target` made the first time it is to show: each tooltip is a popup with
// its own laid-out text, and most controls are never hovered.
QtObject {
    id: lazy
    required property Item target
    property string name
    property string text
    property bool shown: false
    // The tooltip once made.
    property QtObject tip: null

    function make() {
        if (tip !== null || !shown) return
        // Compiled with the first tooltip: the popup types it stands on stay unloaded till then.
        const maker = Qt.createComponent("VantorToolTip.qml")
        if (maker.status !== Component.Ready) {
            console.warn("tooltip", maker.errorString())
            return
        }
        const made = maker.createObject(target, { objectName: name })
        // Bound only once made, so the tooltip's delay is in place when it is first shown.
        made.text = Qt.binding(() => lazy.text)
        made.visible = Qt.binding(() => lazy.shown)
        tip = made
    }
    onShownChanged: make()
    Component.onCompleted: make()
}
