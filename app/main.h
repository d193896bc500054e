#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <variant>

#include "app_services.h"
#include "composition_root.h"
#include "core/model/app_info.h"
#include "l10n/ui_locale.h"

namespace vantor {

class MessengerEndpoint;
class StrictTls;
class TunnelPlatform;
class UpdateControl;
class VantorController;
class VantorEngine;
class WindowPlugin;
class WindowsTlsTrust;

// The program could not start at all: the interface shows only the message
// (a core text) and a way to quit.
struct StartupFailure {
  QString message;
  bool operator==(const StartupFailure&) const = default;
};

// What the root view shows: the interface over the controller, or the failure.
using RootView = std::variant<VantorController*, StartupFailure>;

// What the UI engine hands the module when it loads it into the main window.
// The endpoint and the window plug-in must outlive the module.
struct ModuleEntry {
  MessengerEndpoint& messenger;
  WindowPlugin& window;
  QStringList arguments;
  // Shows the root view (the last step of start-up).
  std::function<void(RootView)> runRootView;
};

// Where start-up reaches outside; an empty member takes the real one.
struct StartupHooks {
  Clock* clock = nullptr;  // the Qt clock
  // The platform's preferred locales, most preferred first (platformLocales()).
  std::function<QList<UiLocale>()> preferredLocales;
  // AppServices::forPlatform over the entry's endpoint.
  std::function<AppServices()> platformServices;
  // createEngine with the composition context.
  EngineFactory engineFactory;
  // createUpdateCenter with the composition context.
  std::function<QCoro::Task<std::shared_ptr<UpdateControl>>(AppServices, std::shared_ptr<VantorEngine>, StrictTls&)>
      updateCenterFactory;
  // The JSON preference file (CompositionContext::defaultPreferencePath()).
  QString preferencePath;
  // The process-wide TLS trust to install (the system's roots and the
  // built-in bundle); it must outlive every HTTP client.
  WindowsTlsTrust* tlsTrust = nullptr;
};

// Everything start-up made. It lives for the process in the real program.
struct AppSession {
  AppSession();
  ~AppSession();

  Clock* clock = nullptr;
  std::unique_ptr<CompositionContext> context;
  AppServices services;
  std::unique_ptr<StrictTls> strictTls;
  std::shared_ptr<VantorEngine> engine;  // none when even the fallback failed
  bool fallback = false;                 // the engine runs over the fallback services
  std::shared_ptr<UpdateControl> updateCenter;
  std::unique_ptr<VantorController> controller;
};

// The module's start-up, step by step on the event loop: TLS trust, platform
// services, the window's preparation (not awaited), the engine (or its
// fallback), the update center, the controller's start (awaited at most 8 s),
// the texts in the interface language, the window title and the root view.
// Never fails: what cannot be built is reported on standard error and
// start-up goes on, or ends in a StartupFailure root view.
QCoro::Task<std::shared_ptr<AppSession>> startApp(ModuleEntry entry, StartupHooks hooks = {});

// Ends a session: the state writes asked for are waited for, at most
// `limit`, on a loop of their own that takes no user input, and then the
// session is torn down. A quit right after a change must not lose it.
void endAppSession(std::shared_ptr<AppSession>& session, std::chrono::milliseconds limit = std::chrono::seconds(10));

// The module's entry: runs startApp once and keeps its session for the
// process, and ends it when the application's loop ends.
void main(ModuleEntry entry);

// The application's identity: this build's version and build number, no kernel version yet,
// and the platform kind's name ("windows", "fake" for the fallback).
AppInfo appInfoFor(const TunnelPlatform& platform);

}  // namespace vantor
