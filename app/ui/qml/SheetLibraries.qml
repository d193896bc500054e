import QtQuick
import QtQuick.Controls.Basic

// Nothing to show: compiled ahead of the first sheet (Sheets.prepare), it has the engine
// load the controls module the editors' fields come from, on the engine's loader thread.
QtObject {}
