#pragma once

namespace vantor::os {

// Qt turns FreeType's stem darkening on for faces with CFF outlines, the CJK UI
// faces among them, and its raster engine then blends every glyph of those faces
// gamma-corrected: drawn in software, their text costs two and a half times what
// the same text costs in any other face. This leaves darkening off, FreeType's
// own default, so that all faces blend alike. Call on the GUI thread after the
// application object is made and before its first text: a face already in use
// keeps what it had. False where this Qt draws with no FreeType of its own.
bool LeaveStemDarkeningOff();

// LeaveStemDarkeningOff the first time only. Called before each kind of text the
// program lays out (its window's scene; the tray's menu, tooltip and balloon)
// rather than at start: asking FreeType starts it, some hundreds of kilobytes of
// its code and heap that a start in the tray, which draws no text, never needs.
void LeaveStemDarkeningOffBeforeFirstText();

}  // namespace vantor::os
