#pragma once

class QQmlEngine;

namespace vantor {

class UiTheme;
class VantorTexts;

// Hands an engine its theme and texts, which QML reaches as the singletons `Theme` and
// `Texts` of Vantor.Ui. Call before the first component loads; both objects must
// outlive the engine's components.
void installUiContext(QQmlEngine& engine, UiTheme& theme, VantorTexts& texts);

}  // namespace vantor
