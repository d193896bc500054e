import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Vantor.Ui

// The frame of every sheet: a modal dialog in the window's overlay with a header
// (title, close button), an optional description and the content. Opened by Sheets.
T.Popup {
    id: sheet
    objectName: "sheet"

    property string title
    property string description
    property bool dismissible: true
    property bool barrierDismissible: dismissible
    property QtObject titleSource: null
    property string titleProperty
    property Component content
    // What the sheet is about; its content reads it as `parent.argument` when made.
    property var argument
    property var result
    readonly property string shownTitle: titleSource ? titleSource[titleProperty] : title
    // A content that declares `sheetDescription` gives the description itself, bound
    // as any of its texts (to the language among them); else `description` shows.
    readonly property string shownDescription: body.item && body.item.sheetDescription !== undefined
                                               ? body.item.sheetDescription : description

    // The content is made once `making` is set, in slices between the window's frames
    // where the engine has an incubation controller (a detail sheet built in one turn
    // held the loop for more than a frame); the sheet opens once it is whole, and a
    // sheet finished before that never shows.
    property bool making: false
    readonly property bool ready: body.status === Loader.Ready || body.status === Loader.Error
    property bool dropped: false

    signal finished(var result)

    function finish(value) {
        result = value
        if (visible) {
            close()
        } else if (!dropped) {
            dropped = true
            finished(result)
        }
    }

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding)
    modal: true
    focus: true
    closePolicy: (dismissible ? T.Popup.CloseOnEscape : T.Popup.NoAutoClose)
                 | (barrierDismissible ? T.Popup.CloseOnPressOutside : T.Popup.NoAutoClose)
    anchors.centerIn: parent
    width: Math.min(Rules.sheetMaxWidth, parent ? parent.width - Rules.sheetSideInset * 2 : Rules.sheetMaxWidth)
    height: Math.min(implicitHeight, Rules.sheetMaxHeight(parent ? parent.height : 0))
    padding: 20
    topPadding: 14
    // The scroll bar's gutter takes the rest of the right margin.
    rightPadding: 20 - scrollGutter
    readonly property real scrollGutter: 12

    onClosed: finished(result)

    // A controller that slices only between frames makes nothing while an animation
    // runs without any: the content is then finished at once rather than never.
    Timer {
        interval: 300
        running: sheet.making && !sheet.ready
        onTriggered: body.asynchronous = false
    }

    T.Overlay.modal: Rectangle {
        objectName: "sheet-barrier"
        color: Theme.barrier
    }

    background: Rectangle {
        objectName: "sheet-surface"
        color: Theme.surface
        radius: 16
        border.width: 1
        border.color: Theme.border
    }

    // The header stays put; the description and the content scroll under it. The
    // scroll bar runs in a gutter of its own at the right, so no text reaches under it.
    contentItem: ColumnLayout {
        spacing: 10

        RowLayout {
            objectName: "sheet-header"
            Layout.fillWidth: true
            Layout.rightMargin: scroller.gutter
            spacing: 8
            Text {
                objectName: "sheet-title"
                Layout.fillWidth: true
                text: sheet.shownTitle
                font: Theme.titleMedium.font
                color: Theme.titleMedium.color
                wrapMode: Text.Wrap
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            VantorIconButton {
                objectName: "sheet-close"
                visible: sheet.dismissible
                iconName: "close"
                tooltip: Texts.commonClose
                pressAction: () => sheet.close()
            }
            Item {
                objectName: "sheet-close-spacer"
                visible: !sheet.dismissible
                implicitWidth: Rules.minTarget
                implicitHeight: Rules.minTarget
            }
        }

        Flickable {
            id: scroller
            objectName: "sheet-scroller"
            readonly property real gutter: sheet.scrollGutter
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: column.implicitHeight
            clip: true
            contentWidth: width
            contentHeight: column.implicitHeight
            implicitHeight: column.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            VantorScrollBar {
                id: bar
                objectName: "sheet-scroll-bar"
                flickable: scroller
                policy: scroller.contentHeight > scroller.height + 1 ? VantorScrollBar.AlwaysOn : VantorScrollBar.AlwaysOff
            }

            ColumnLayout {
                id: column
                width: scroller.width - scroller.gutter
                spacing: 10

                Text {
                    objectName: "sheet-description"
                    Layout.fillWidth: true
                    visible: sheet.shownDescription.length > 0
                    text: sheet.shownDescription
                    font: Theme.bodySmall.font
                    color: Theme.bodySmall.color
                    lineHeight: Theme.bodySmall.lineHeight
                    lineHeightMode: Text.FixedHeight
                    wrapMode: Text.Wrap
                }
                Loader {
                    id: body
                    objectName: "sheet-body"
                    readonly property var argument: sheet.argument
                    Layout.fillWidth: true
                    active: sheet.making
                    asynchronous: true
                    sourceComponent: sheet.content
                    onLoaded: {
                        if ("sheet" in item)
                            item.sheet = sheet
                    }
                }
            }
        }
    }
}
