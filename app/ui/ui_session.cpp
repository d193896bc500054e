/*
 * Builds the objects one QML engine of the interface shares and hands them to that engine as
 * import path, image provider, context and property. The session keeps ownership, so `install`
 * passes out references and a raw pointer only.
 */
#include "ui/ui_session.h"

#include <QQmlEngine>

#include "l10n/app_language_locale.h"
#include "l10n/l10n.h"
#include "theme/ui_theme.h"
#include "ui/asset_image_provider.h"
#include "ui/clipboard.h"
#include "ui/generated/vantor_texts.h"
#include "ui/sheet_manager.h"
#include "ui/ui_context.h"

namespace vantor {

UiSession::UiSession(QQmlEngine& engine, SystemAppearance& appearance)
    : UiSession([&engine]() -> QQmlEngine& { return engine; }, appearance) {
  // Runs after the delegated constructor has built every member, which `install` dereferences.
  install(engine);
}

UiSession::UiSession(std::function<QQmlEngine&()> engine, SystemAppearance& appearance)
    : m_theme(std::make_unique<UiTheme>(appearance)),
      m_texts(std::make_unique<VantorTexts>(lookupAppLocalizations(appLocale(AppLanguage::simplifiedChinese)))),
      m_sheets(std::make_unique<SheetManager>(std::move(engine))),
      m_systemClipboard(std::make_unique<SystemClipboard>()),
      m_clipboard(std::make_unique<Clipboard>(*m_systemClipboard)) {}

void UiSession::install(QQmlEngine& engine) {
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  // The engine takes ownership of the provider, so nothing here deletes it.
  engine.addImageProvider(QStringLiteral("assets"), new AssetImageProvider());
  installUiContext(engine, *m_theme, *m_texts, *m_sheets);
  engine.setProperty("vantorClipboard", QVariant::fromValue(m_clipboard.get()));
}

// Defined here because the unique_ptr members need their complete types, which the header only
// forward-declares.
UiSession::~UiSession() = default;

void UiSession::attach(QQuickWindow* window) { m_sheets->attach(window); }

void UiSession::setLanguage(AppLanguage language) {
  m_texts->setL10n(lookupAppLocalizations(appLocale(language)));
  m_theme->setLanguage(language);
}

}  // namespace vantor
