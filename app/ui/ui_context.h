#pragma once

class QQmlEngine;

namespace vantor {

class SheetManager;
class UiTheme;
class VantorTexts;

// Hands an engine its theme, texts and sheets, which QML reaches as the singletons
// `Theme`, `Texts` and `Sheets` of Vantor.Ui. Call before the first component loads;
// the objects must outlive the engine's components.
void installUiContext(QQmlEngine& engine, UiTheme& theme, VantorTexts& texts, SheetManager& sheets);

}  // namespace vantor
