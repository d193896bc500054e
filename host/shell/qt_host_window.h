#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/shell/host_window.h"

class QScreen;
class QSocketNotifier;
class QWindow;

namespace vantor {
class Messenger;
class MessengerEndpoint;
class QuickView;
class WindowPlugin;
struct ModuleLaunch;
}  // namespace vantor

namespace vantor::os {
class SystemEvents;
}

namespace vantor::host {

// What the main window reaches while it is made and while it runs; an
// absent hook is skipped.
struct QtHostWindowDeps {
  // Made in this order on the messenger's host endpoint, after the window
  // plug-in and before the module starts.
  std::function<void(MessengerEndpoint& host)> registerBridgeChannels;
  std::function<void(MessengerEndpoint& host)> registerUpdateHold;
  std::function<void(MessengerEndpoint& host)> registerSecureStore;
  std::function<void(MessengerEndpoint& host)> registerNotifications;
  // From here on network changes reach the module.
  std::function<void()> watchInterfaces;
  // The application module's entry, run on the event loop after Create.
  std::function<void(ModuleLaunch launch)> runModule;
  // A method on "bridge/events" without an argument.
  std::function<void(const std::string& method)> emitEvent;
  // A link a second start handed over.
  std::function<void(const std::string& link)> deliverLaunchUrl;
  // The proxy safety net of a session that ends (QuitGate::OnSessionEnd).
  std::function<void()> onSessionEnd;
  // The session did not end after all (a logout was cancelled): the program
  // is usable again (QuitGate::OnSessionEndCancelled).
  std::function<void()> onSessionResumed;
  // How long the process may still be alive after a session end before the
  // end counts as cancelled; a real end stops the process well before.
  int sessionEndGraceMs = 60000;
  std::shared_ptr<os::SystemEvents> systemEvents;
  // Run as the window is made, before its scene: the program's first text comes
  // with them (with the first show, when started hidden).
  std::function<void()> beforeFirstText;
  // The device pixel ratio of the window's screen (the primary screen while
  // there is no window); absent: Qt's. Read whenever the screen or its density
  // may have changed.
  std::function<double(const QScreen& screen)> devicePixelRatio;
};

// The main window around the UI engine's view: made hidden, it shows itself
// once the module's root view is laid out (never when started hidden, and
// then the window and its scene are made only when first shown). A close
// request becomes the tray's hide or the exit sequence; the end of the
// session, clock changes, wake-ups and density changes become host
// behaviour; every size or place the module asks for stays on the screen's
// work area. Needs the GUI application object; platform thread only; one per
// process.
class QtHostWindow final : public QObject, public HostWindow {
 public:
  explicit QtHostWindow(QtHostWindowDeps deps);
  ~QtHostWindow() override;

  void SetStartedHidden(bool hidden) override { m_startedHidden = hidden; }
  void SetEntryArguments(std::vector<std::string> arguments) override { m_arguments = std::move(arguments); }
  void SetQuitHandler(std::function<void()> handler) override { m_quitHandler = std::move(handler); }
  void SetCloseHandler(std::function<bool()> handler) override { m_closeHandler = std::move(handler); }
  void SetTray(WindowTrayHooks tray) override { m_tray = std::move(tray); }
  bool Create(const WindowGeometry& geometry, std::u16string_view title) override;
  void Raise() override;
  void Hide() override;
  // Shows the window when it is hidden (closed to the tray, or not yet shown
  // after a tray start), unless the program is on its way out; true when it did.
  bool ShowIfHidden();
  void DeliverLaunchLink(const std::string& link) override;
  void WatchReadable(int fd, std::function<void()> onReady) override;
  void RunLoop(const std::function<void()>& onQuitSignal) override;
  void QuitLoop() override;

  // A close asked by the window manager, the title bar or the module: true
  // when the window hid or the exit sequence ran, false when neither was
  // possible (no quit handler) and the window may simply close.
  bool OnCloseRequest();
  // The session ends (the session manager asks to save its data).
  void OnSessionEnd();
  // Puts the window's current size and place through ClampToWorkArea.
  void KeepOnWorkArea();
  // Makes the Qt window when it does not exist yet (it stays hidden).
  void MakeWindow();

  // Null before Create.
  QuickView* view() const { return m_view.get(); }
  WindowPlugin* plugin() const { return m_plugin.get(); }

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showOnFirstFrame();
  void followScreen();
  void checkDensity();
  QScreen* followedScreen() const;
  double densityOf(const QScreen& screen) const;

  QtHostWindowDeps m_deps;
  std::vector<std::string> m_arguments;
  std::function<void()> m_quitHandler;
  std::function<bool()> m_closeHandler;
  WindowTrayHooks m_tray;
  bool m_startedHidden = false;
  bool m_shownOnFirstFrame = false;
  bool m_quit = false;
  double m_devicePixelRatio = 0;
  std::unique_ptr<Messenger> m_messenger;
  std::unique_ptr<QuickView> m_view;
  std::unique_ptr<WindowPlugin> m_plugin;
  QObject* m_screenWatch = nullptr;
};

}  // namespace vantor::host
