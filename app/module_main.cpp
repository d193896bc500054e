// The application module as the UI engine loads it into the main window.
#include <QQuickWindow>

#include "app.h"
#include "main.h"
#include "pages/qml_modules.h"
#include "platform/desktop/linux_update_installer.h"
#include "theme/system_appearance.h"
#include "theme/ui_theme.h"
#include "ui/ui_session.h"
#include "uiengine/module_launch.h"
#include "uiengine/quick_view.h"

VANTOR_IMPORT_QML_MODULES()

namespace vantor {

void runVantorModule(ModuleLaunch launch) {
  // The root view and the desktop's appearance live as long as the process.
  static auto* appearance = new PortalSystemAppearance();
  static auto* root = new VantorApp(launch.view, *appearance, &launch.window);
  UiTheme* theme = &root->session().theme();
  // The window's own colour shows until the scene is made and while it grows.
  launch.view.whenWindow(theme, [theme](QQuickWindow& window) {
    window.setColor(theme->background());
    QObject::connect(theme, &UiTheme::changed, &window, [&window, theme] { window.setColor(theme->background()); });
  });
  main(ModuleEntry{launch.messenger, launch.window, std::move(launch.arguments), [](RootView view) { root->run(view); }});
}

void settleVantorModuleFolder() { LinuxUpdateInstaller::repairOwnFolder(); }

}  // namespace vantor
