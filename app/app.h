#pragma once

#include <QList>

#include <memory>

#include "l10n/ui_locale.h"
#include "main.h"

namespace vantor {

class QuickView;
class ShellState;
class SystemAppearance;
class UiSession;
class WindowPlugin;

// The root view: the interface's QML scene (the navigation shell over the controller,
// or the start-up failure view) in the UI engine's view. `run` is the module entry's
// root-view runner; the view creates the scene once it is ready. The view, the
// appearance, the window plug-in and the controller must outlive this object.
class VantorApp final {
 public:
  VantorApp(QuickView& view, SystemAppearance& appearance, WindowPlugin* window,
            LocaleSource locales = LocaleSource::platform());
  ~VantorApp();
  VantorApp(const VantorApp&) = delete;
  VantorApp& operator=(const VantorApp&) = delete;

  void run(RootView root);

  UiSession& session() { return *m_session; }
  ShellState* shell() { return m_shell.get(); }

 private:
  QuickView& m_view;
  WindowPlugin* m_window;
  LocaleSource m_locales;
  std::unique_ptr<UiSession> m_session;
  std::unique_ptr<ShellState> m_shell;
};

}  // namespace vantor
