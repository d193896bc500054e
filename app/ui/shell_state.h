#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

#include "base/async/clock.h"
#include "base/async/completer.h"
#include "base/async/lifetime.h"
#include "core/model/app_language.h"
#include "l10n/ui_locale.h"
#include "models/interface_enums.h"
#include "ui/layout_profile.h"

class QJSEngine;
class QQmlComponent;
class QQmlEngine;
class QWindow;

namespace vantor {

class UiSession;
class VantorController;
class WindowPlugin;

// The navigation shell's state and its non-visual half, which runs without the QML
// scene: the interface language and theme from the controller, the texts for the core
// and the host on every language change, the window's lifecycle for traffic sampling,
// notification reconciling on entering settings, and the pending import, link error and
// method-switch failure, presented once the first layout exists. QML reaches it as the
// singleton `Shell`. Event-loop thread only; the session, controller and window plug-in
// must outlive it.
class ShellState final : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Shell)
  QML_SINGLETON
  Q_PROPERTY(QObject* controller READ controllerObject CONSTANT)
  Q_PROPERTY(QString page READ pageName NOTIFY changed)
  Q_PROPERTY(bool connected READ connected NOTIFY changed)
  Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
  Q_PROPERTY(bool hasServer READ hasServer NOTIFY changed)
  Q_PROPERTY(QString serverText READ serverText NOTIFY changed)
  Q_PROPERTY(QString fallbackNotice READ fallbackNotice CONSTANT)
  Q_PROPERTY(QString startupFailure READ startupFailure CONSTANT)
  Q_PROPERTY(vantor::LayoutProfile profile READ profile NOTIFY layoutChanged)
  Q_PROPERTY(bool persistentSidebar READ persistentSidebar NOTIFY layoutChanged)
  Q_PROPERTY(bool sidebarInDrawer READ sidebarInDrawer NOTIFY layoutChanged)
  Q_PROPERTY(double sidebarWidth READ sidebarWidth NOTIFY layoutChanged)
  // The widest each page's content may be, by page name.
  Q_PROPERTY(QVariantMap contentMaxWidths READ contentMaxWidths NOTIFY layoutChanged)

 public:
  // Opens the import editor with a link; completes when that editor closes. Without
  // one, the "addSubscription" tool opens its editor with the link.
  using ImportEditor = std::function<SharedResult<QVariant>(const QString& link)>;

  // `window` may be null (no native window: titles are not set, buttons do nothing).
  // While the interface follows the system, `locales` is read again on every rebuild,
  // and a locale change the desktop announces rebuilds.
  ShellState(UiSession& session, VantorController& controller, WindowPlugin* window,
             LocaleSource locales = LocaleSource::platform(), QObject* parent = nullptr);
  // The start-up failure view: only the text (a core text, shown in `language`) and a
  // quit button.
  ShellState(UiSession& session, QString startupFailure, AppLanguage language, QObject* parent = nullptr);
  ~ShellState() override;
  static ShellState* create(QQmlEngine* engine, QJSEngine*);
  // Makes this the engine's `Shell`.
  void install(QQmlEngine& engine);

  // Follows the window's shown, active and minimised states as the lifecycle; no
  // window (not made yet) is hidden.
  void followWindow(QWindow* window);
  void setImportEditor(ImportEditor editor);

  QObject* controllerObject() const;
  QString pageName() const;
  bool connected() const;
  QString statusText() const;
  bool hasServer() const;
  QString serverText() const;
  QString fallbackNotice() const;
  QString startupFailure() const { return m_startupFailure; }
  LayoutProfile profile() const { return m_profile.value_or(LayoutProfile()); }
  bool persistentSidebar() const { return m_profile && m_profile->persistentSidebar(); }
  // Laid out too narrow for the sidebar: the drawer holds it. False before the first
  // layout, so nothing builds the drawer's copy for a window that turns out wide.
  bool sidebarInDrawer() const { return m_profile && !m_profile->persistentSidebar(); }
  double sidebarWidth() const;
  double contentMaxWidth(ui::VantorPage page) const;
  QVariantMap contentMaxWidths() const;
  AppLanguage language() const { return m_language; }

  // A build at this window size: the layout profile, and closing the drawer when the
  // window has just become wide.
  Q_INVOKABLE void layout(double width, double height);
  // After the first frame: presents what arrived before the shell existed.
  Q_INVOKABLE void firstFrame();
  Q_INVOKABLE void navigate(const QString& page);
  // The sidebar's status block: home, and the current server's group expanded.
  Q_INVOKABLE void statusTapped();
  // The desktop menu's first row.
  Q_INVOKABLE void toggleConnection();
  Q_INVOKABLE void minimizeWindow();
  Q_INVOKABLE void toggleMaximized();
  Q_INVOKABLE void closeWindow();
  Q_INVOKABLE void startWindowMove();
  Q_INVOKABLE void quit();
  // A tool ("rules", "check", "about", "addSubscription") the user asked for: the shell
  // opens it through its launcher, which receives `args`. Escape or a press elsewhere
  // drops it while it is on its way.
  Q_INVOKABLE void openTool(const QString& tool, const QVariantMap& args = {});
  // A link editor of the "addSubscription" tool opened (the user's own or one for a
  // pending link): links arriving from outside wait until it closes.
  Q_INVOKABLE void importEditorOpened();
  // That editor has closed; a link that arrived meanwhile opens now.
  Q_INVOKABLE void importEditorClosed();
  // The body of a page and the launcher of a tool (see ui/page_sources.h).
  Q_INVOKABLE QUrl pageSource(const QString& page) const;
  Q_INVOKABLE QUrl toolSource(const QString& tool) const;
  void setLifecycle(ui::AppLifecycle state);
  bool eventFilter(QObject* watched, QEvent* event) override;
  // The update sheet the prompt opened (tool "update") has closed.
  Q_INVOKABLE void updateSheetClosed();
  // How many tools asked for are still being compiled: each opens its sheet once ready.
  Q_INVOKABLE void setToolsOpening(int count) { m_toolsOpening = count; }
  bool updateSheetShowing() const { return m_updateSheetShowing; }

  bool linkErrorShowing() const { return m_linkErrorShowing; }
  bool importEditorOpen() const { return m_importEditorOpen; }

 signals:
  void changed();
  void layoutChanged();
  void scrollToTop();
  void closeDrawer();
  // `byUser`: asked for by the user, who may drop it before it shows; the shell's own
  // requests (the update prompt, a link from outside) are not dropped so.
  void toolRequested(const QString& tool, const QVariantMap& args, bool byUser);

 private:
  void requestTool(const QString& tool, const QVariantMap& args, bool byUser);
  // Follows everything below at once: at construction, on the first layout and
  // on a locale change.
  void onControllerChanged();
  void followTheme();
  // Returns whether the language in effect changed.
  bool followLanguage();
  void followPage();
  void sendTexts();
  void openPendingImport();
  void showPendingLinkError();
  void showPendingMethodSwitchFailure();
  void showPendingDisconnectRefusal();
  QQmlComponent* infoBody();
  // The update prompt: opens the update sheet when the center asks for it and the
  // moment is right (nothing above the shell, not connecting, the window in front),
  // else tries again every 2 s while the prompt waits.
  void tryUpdatePrompt();
  void finishUpdatePrompt(bool ready);

  UiSession& m_session;
  VantorController* m_controller = nullptr;
  WindowPlugin* m_window = nullptr;
  LocaleSource m_locales;
  QString m_startupFailure;
  std::optional<AppLanguage> m_sentLanguage;
  AppLanguage m_language = AppLanguage::simplifiedChinese;
  std::optional<QString> m_title;
  std::optional<ui::VantorPage> m_lastPage;
  std::optional<LayoutProfile> m_profile;
  bool m_wide = false;
  bool m_linkErrorShowing = false;
  bool m_methodSwitchShowing = false;
  bool m_disconnectRefusalShowing = false;
  int m_toolsOpening = 0;
  bool m_importEditorOpen = false;
  bool m_updateSheetShowing = false;
  bool m_askingVisibility = false;
  bool m_firstFrameDone = false;
  std::optional<ui::AppLifecycle> m_lifecycle;
  TimerHandle m_promptRetry;
  ImportEditor m_importEditor;
  QQmlComponent* m_infoBody = nullptr;
  QPointer<QWindow> m_followed;
  Lifetime m_lifetime;
};

}  // namespace vantor
