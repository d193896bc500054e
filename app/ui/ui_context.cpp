/*
 * Stores three pointers as dynamic properties of the engine; the property names are the contract
 * with their readers, and ownership stays with the caller.
 */
#include "ui/ui_context.h"

#include <QQmlEngine>

#include "theme/ui_theme.h"
#include "ui/sheet_manager.h"
#include "ui/generated/vantor_texts.h"

namespace vantor {

void installUiContext(QQmlEngine& engine, UiTheme& theme, VantorTexts& texts, SheetManager& sheets) {
  engine.setProperty("vantorTheme", QVariant::fromValue(&theme));
  engine.setProperty("vantorTexts", QVariant::fromValue(&texts));
  engine.setProperty("vantorSheets", QVariant::fromValue(&sheets));
}

}  // namespace vantor
