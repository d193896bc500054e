#include "app.h"

#include <QQmlComponent>

#include "l10n/app_language_locale.h"
#include "state/vantor_controller.h"
#include "ui/shell_state.h"
#include "ui/ui_session.h"
#include "uiengine/quick_view.h"

namespace vantor {

VantorApp::VantorApp(QuickView& view, SystemAppearance& appearance, WindowPlugin* window, QList<UiLocale> locales)
    : m_view(view),
      m_window(window),
      m_locales(std::move(locales)),
      m_session(std::make_unique<UiSession>(view.engine(), appearance)) {
  m_session->attach(&view.window());
}

VantorApp::~VantorApp() {
  // The scene binds to the shell: it goes first.
  m_view.runScene([](QQmlEngine&) { return nullptr; });
}

void VantorApp::run(RootView root) {
  if (auto* failure = std::get_if<StartupFailure>(&root)) {
    m_shell = std::make_unique<ShellState>(*m_session, failure->message,
                                           resolveAppLanguage(AppLanguage::system, m_locales));
  } else {
    m_shell = std::make_unique<ShellState>(*m_session, *std::get<VantorController*>(root), m_window, m_locales);
  }
  m_shell->install(m_view.engine());
  m_shell->followWindow(&m_view.window());
  m_view.runScene([](QQmlEngine& engine) -> QQuickItem* {
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Vantor/Ui/VantorApp.qml")));
    QObject* object = component.create();
    if (object == nullptr) qWarning("root view failed: %s", qPrintable(component.errorString()));
    return qobject_cast<QQuickItem*>(object);
  });
}

}  // namespace vantor
