#include "main.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>

#include "base/async/clock.h"
#include "base/async/timeout.h"
#include "core/contracts/desktop_shell.h"
#include "core/contracts/tunnel_platform.h"
#include "core/diag/failure_kind.h"
#include "core/engine/vantor_engine.h"
#include "core/update/update_control.h"
#include "desktop_window.h"
#include "l10n/app_language_locale.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/installer_texts.h"
#include "l10n/l10n.h"
#include "l10n/native_labels.h"
#include "l10n/notification_texts.h"
#include "platform/windows/windows_tls_trust.h"
#include "state/update_state_holder.h"
#include "state/vantor_controller.h"
#include "uiengine/window_plugin.h"

namespace vantor {

namespace {

constexpr std::chrono::seconds kControllerStartLimit{8};

// The debug output of the module.
void debugLine(const QString& text) {
  const QByteArray line = text.toUtf8() + '\n';
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
  std::fflush(stderr);
}

// With VANTOR_STARTUP_TRACE set, one "startup-step <name>" line on standard
// error as each step ends: the start-up benchmark times them.
void stepDone(const char* name) {
  static const bool tracing = qEnvironmentVariableIsSet("VANTOR_STARTUP_TRACE");
  if (tracing) debugLine(QStringLiteral("startup-step ") + QLatin1String(name));
}

QCoro::Task<void> prepareWindowAlongside(WindowPlugin* window) {
  try {
    QCoro::Task<void> prepared = prepareDesktopWindow(*window);
    co_await std::move(prepared);
  } catch (...) {
    debugLine(QStringLiteral("prepareDesktopWindow failed: ") + failureText(std::current_exception()));
  }
}

// The process-wide TLS trust; installed once, kept for the process.
void installTlsTrust(WindowsTlsTrust* chosen) {
  if (chosen) {
    chosen->install();
    return;
  }
  static WindowsTlsTrust trust;
  trust.install();
}

}  // namespace

AppSession::AppSession() = default;

AppSession::~AppSession() {
  // Listeners first: the controller hears the engine and the center.
  controller.reset();
  updateCenter.reset();
  engine.reset();
}

AppInfo appInfoFor(const TunnelPlatform& platform) {
  return thisBuildAppInfo(enumName(platform.capabilities().platformKind));
}

QCoro::Task<std::shared_ptr<AppSession>> startApp(ModuleEntry entry, StartupHooks hooks) {
  auto session = std::make_shared<AppSession>();

  // 1. Channels and the window plug-in need only the Qt application object.
  if (!QCoreApplication::instance()) debugLine(QStringLiteral("no Qt application object: the channels will not answer"));
  // One clock for the process: work the platform started may still be
  // waiting on it after everything else went.
  static auto* processClock = new QtClock();
  session->clock = hooks.clock ? hooks.clock : processClock;
  Clock& clock = *session->clock;
  session->context = std::make_unique<CompositionContext>(CompositionContext{
      clock, CompositionContext::preferenceFile(hooks.preferencePath.isEmpty()
                                                    ? CompositionContext::defaultPreferencePath()
                                                    : hooks.preferencePath)});
  CompositionContext* context = session->context.get();

  // 2. Every HTTP client made later without its own trust uses this one.
  installTlsTrust(hooks.tlsTrust);

  // 3. The platform services.
  session->services = hooks.platformServices ? hooks.platformServices()
                                             : AppServices::forPlatform(entry.messenger, clock);
  const AppServices services = session->services;
  stepDone("platform-services");

  // 4. The desktop window.
  try {
    QCoro::Task<bool> hidden = services.desktopShell->launchedHidden();
    co_await std::move(hidden);
  } catch (...) {
    // Only the call matters: it wires the tray's commands.
  }
  try {
    QCoro::Task<void> initialized = entry.window.ensureInitialized();
    co_await std::move(initialized);
  } catch (...) {
    debugLine(QStringLiteral("window plug-in failed: ") + failureText(std::current_exception()));
  }
  prepareWindowAlongside(&entry.window);
  stepDone("desktop-window");

  // 5. Update traffic trusts the built-in roots only.
  session->strictTls = std::make_unique<StrictTls>(services.proxyFinder);

  // 6. The engine, or the engine over the fallback services.
  EngineFactory factory = hooks.engineFactory;
  if (!factory) {
    factory = [context](AppServices s) { return createEngine(std::move(s), *context); };
  }
  AppSession* raw = session.get();
  try {
    QCoro::Task<std::shared_ptr<VantorEngine>> built =
        createEngineOrFallback(services, factory, [raw](std::exception_ptr error) {
          raw->fallback = true;
          debugLine(QStringLiteral("createEngine failed: ") + failureText(error));
        });
    session->engine = co_await std::move(built);
  } catch (...) {
    debugLine(QStringLiteral("fallback engine failed: ") + failureText(std::current_exception()));
  }

  stepDone("engine");
  const QList<UiLocale> locales = hooks.preferredLocales ? hooks.preferredLocales() : platformLocales();
  if (!session->engine) {
    // Nothing can run: the interface shows why and lets the user quit.
    const AppLanguage language = resolveAppLanguage(AppLanguage::system, locales);
    const AppLocalizations& l10n = lookupAppLocalizations(appLocale(language));
    try {
      QCoro::Task<void> titled = entry.window.setTitle(l10n.appName());
      co_await std::move(titled);
    } catch (...) {
    }
    entry.runRootView(StartupFailure{startupFailedText()});
    co_return session;
  }

  // 7. The update center over the platform services, even after a fallback.
  try {
    QCoro::Task<std::shared_ptr<UpdateControl>> center =
        hooks.updateCenterFactory ? hooks.updateCenterFactory(services, session->engine, *session->strictTls)
                                  : createUpdateCenter(services, session->engine, *session->strictTls, *context);
    session->updateCenter = co_await std::move(center);
  } catch (...) {
    debugLine(QStringLiteral("createUpdateCenter failed: ") + failureText(std::current_exception()));
    session->updateCenter.reset();
  }

  stepDone("update-center");

  // 8. The controller, started and awaited at most 8 s.
  std::optional<QString> notice;
  if (session->fallback) notice = startupFailedText();
  session->controller =
      std::make_unique<VantorController>(*session->engine, session->updateCenter.get(), clock, std::move(notice));
  try {
    QCoro::Task<bool> started = withTimeout(clock, kControllerStartLimit, session->controller->start());
    co_await std::move(started);
  } catch (...) {
    debugLine(QStringLiteral("controller start failed: ") + failureText(std::current_exception()));
  }

  stepDone("controller-start");

  // 9.–11. Texts in the interface language as mirrored by now.
  VantorController& controller = *session->controller;
  const AppLanguage language = resolveAppLanguage(controller.language(), locales);
  const AppLocalizations& l10n = lookupAppLocalizations(appLocale(language));
  controller.setNotificationTexts(notificationTextsFor(l10n));
  controller.update()->setInstallerTexts(installerTextsFor(language, l10n));
  controller.setTrayLabels(nativeLabelsFor(l10n, false));
  try {
    QCoro::Task<void> titled = entry.window.setTitle(l10n.appName());
    co_await std::move(titled);
  } catch (...) {
  }

  stepDone("texts-and-title");

  // 12. The root view.
  entry.runRootView(session->controller.get());
  stepDone("root-view");
  co_return session;
}

namespace {

struct SettleWait {
  bool done = false;
  QEventLoop* loop = nullptr;
};

// Owns the wait: after a timeout it may end later, touching only `wait`.
QCoro::Task<void> settleInto(QCoro::Task<void> settling, std::shared_ptr<SettleWait> wait) {
  try {
    co_await std::move(settling);
  } catch (...) {
  }
  wait->done = true;
  if (wait->loop != nullptr) wait->loop->quit();
}

}  // namespace

void endAppSession(std::shared_ptr<AppSession>& session, std::chrono::milliseconds limit) {
  if (session && session->engine && QCoreApplication::instance() != nullptr) {
    auto wait = std::make_shared<SettleWait>();
    settleInto(session->engine->settleWrites(), wait);
    if (!wait->done) {
      QEventLoop loop;
      wait->loop = &loop;
      QTimer::singleShot(limit, &loop, &QEventLoop::quit);
      loop.exec(QEventLoop::ExcludeUserInputEvents);
      wait->loop = nullptr;
      if (!wait->done) debugLine(QStringLiteral("state writes still pending at exit"));
    }
  }
  session.reset();
}

namespace {

// The session lives until the application's loop ends and is then torn down in order, while Qt and
// the loop's objects are still whole (pending state and preference writes reach the disk). It is never left to
// static destruction: the host ends with _exit, and a library's exit() must not run its destructors.
QCoro::Task<void> keepSession(ModuleEntry entry) {
  static auto* session = new std::shared_ptr<AppSession>();
  if (QCoreApplication* app = QCoreApplication::instance()) {
    QObject::connect(app, &QCoreApplication::aboutToQuit, [] { endAppSession(*session); });
  }
  QCoro::Task<std::shared_ptr<AppSession>> started = startApp(std::move(entry));
  *session = co_await std::move(started);
}

}  // namespace

void main(ModuleEntry entry) { keepSession(std::move(entry)); }

}  // namespace vantor
