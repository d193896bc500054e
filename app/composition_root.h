#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <memory>

#include "app_services.h"

namespace vantor {

class Clock;
class FileDiagnosticLog;
class KeyValueStore;
class StrictTls;
class UpdateControl;
class VantorEngine;
class DiagnosticLog;

// What composing needs beyond the platform services: the time seam and the
// opening of the key-value store over the preference store (one store, seen
// by every object opened over it). Must outlive what is built.
struct CompositionContext {
  Clock& clock;
  std::function<QCoro::Task<std::shared_ptr<KeyValueStore>>(DiagnosticLog& log)> openKeyValueStore;

  // The JSON preference file in the user's XDG data folder.
  static std::function<QCoro::Task<std::shared_ptr<KeyValueStore>>(DiagnosticLog&)> preferenceFile(QString path);
  // "<$XDG_DATA_HOME or ~/.local/share>/Vantor/preferences.json".
  static QString defaultPreferencePath();
};

// The engine and everything it was built over, kept alive by the pointer.
using EngineFactory = std::function<QCoro::Task<std::shared_ptr<VantorEngine>>(AppServices services)>;

// The engine over the services, not started: folders, the platform's log,
// the key-value store, the transport, the encrypted state store, the
// fetcher, parser and repository, the preferences, the rule-set installer.
// Any failure on the way is this task's failure.
QCoro::Task<std::shared_ptr<VantorEngine>> createEngine(AppServices services, CompositionContext& context);

// The factory's engine over `services`; when that fails, `onError` gets the
// failure and the factory runs once more over the fallback services named
// "windows", whose every start fails with "岫珀没能正常启动（读不出本机数据），请彻底关闭岫珀后
// 重新打开；仍不行请联系客服。". A failure of that second call is this task's failure.
QCoro::Task<std::shared_ptr<VantorEngine>> createEngineOrFallback(AppServices services, EngineFactory factory,
                                                                 std::function<void(std::exception_ptr)> onError);

// The update center over the services, the engine and the strict TLS
// clients, not started; null when the installer cannot update the program.
QCoro::Task<std::shared_ptr<UpdateControl>> createUpdateCenter(AppServices services, std::shared_ptr<VantorEngine> engine,
                                                              StrictTls& strictTls, CompositionContext& context);

// The one diagnostic log of a platform object, made on first request; it
// lives while something holds it and the platform object lives.
std::shared_ptr<FileDiagnosticLog> diagnosticLogFor(const std::shared_ptr<TunnelPlatform>& platform, const Clock& clock);

// The start-up failure text of the fallback services.
QString startupFailedText();

}  // namespace vantor
