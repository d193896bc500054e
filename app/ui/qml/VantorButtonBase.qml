import QtQuick
import QtQuick.Templates as T

// The base of our buttons: the bare control, sized by its content and padding. Every
// button draws itself, so the window loads no style's plug-in for buttons.
T.AbstractButton {
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
}
