#include "app.h"

#include <QQmlComponent>
#include <QQuickWindow>

#include "l10n/app_language_locale.h"
#include "state/vantor_controller.h"
#include "theme/ui_theme.h"
#include "ui/shell_state.h"
#include "ui/ui_session.h"
#include "uiengine/quick_view.h"

namespace vantor {

VantorApp::VantorApp(QuickView& view, SystemAppearance& appearance, WindowPlugin* window, LocaleSource locales)
    : m_view(view),
      m_window(window),
      m_locales(std::move(locales)),
      m_session(std::make_unique<UiSession>([&view]() -> QQmlEngine& { return view.engine(); }, appearance)) {
  // The window may come later than the shell (started to the tray, it comes with the
  // first show).
  view.whenWindow(&m_session->theme(), [this](QQuickWindow& window) {
    m_session->attach(&window);
    if (m_shell) m_shell->followWindow(&window);
  });
  // The engine comes with the scene (or with whatever asks for it first): the
  // non-visual half runs without it.
  m_view.setEngineSetup([this](QQmlEngine& engine) {
    m_session->install(engine);
    if (m_shell) m_shell->install(engine);
  });
}

VantorApp::~VantorApp() {
  // The scene binds to the shell: it goes first.
  m_view.clearScene();
  m_view.setEngineSetup(nullptr);
}

void VantorApp::run(RootView root) {
  if (auto* failure = std::get_if<StartupFailure>(&root)) {
    m_shell = std::make_unique<ShellState>(*m_session, failure->message,
                                           resolveAppLanguage(AppLanguage::system, m_locales()));
  } else {
    m_shell = std::make_unique<ShellState>(*m_session, *std::get<VantorController*>(root), m_window, m_locales);
  }
  if (m_view.hasEngine()) m_shell->install(m_view.engine());
  m_shell->followWindow(m_view.hasWindow() ? &m_view.window() : nullptr);
  m_view.runScene([](QQmlEngine& engine) -> QQuickItem* {
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Vantor/Ui/VantorApp.qml")));
    QObject* object = component.create();
    if (object == nullptr) qWarning("root view failed: %s", qPrintable(component.errorString()));
    return qobject_cast<QQuickItem*>(object);
  });
}

}  // namespace vantor
