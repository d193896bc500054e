import QtQuick
import Vantor.Ui

// A label that keeps a single long word on one line by shrinking it, and lets a
// phrase of short words wrap.
Text {
    id: root

    property var textStyle: Theme.bodyMedium
    readonly property bool shrunk: width > 0 && Rules.fitShrinks(text, font, width)

    font: textStyle.font
    color: textStyle.color
    // A shrunk line keeps its own height, so that it stays centred where it stands.
    lineHeight: shrunk ? 1 : textStyle.lineHeight
    lineHeightMode: shrunk ? Text.ProportionalHeight : Text.FixedHeight
    // Wraps only between words: a word that does not fit shrinks the line instead.
    wrapMode: shrunk ? Text.NoWrap : Text.WordWrap
    fontSizeMode: shrunk ? Text.HorizontalFit : Text.FixedSize
    minimumPixelSize: 1
}
