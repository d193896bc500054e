#pragma once

#include <QString>

#include <chrono>
#include <optional>

namespace vantor {

// The connection layer's user-facing sentences. Each is a key of the
// core-message translation table, so the fixed parts must not change by a
// single character. Stateless.
class RuntimeTexts final {
 public:
  RuntimeTexts() = delete;

  static QString subscriptionReloadFailed(const QString& reason);
  static QString rulesReloadFailed(const QString& reason);
  static QString conflictRunning(const QString& appName);
  static QString connectTimeoutMac(int seconds);
  static QString connectTimeoutWindowsTun(int seconds);
  static QString connectTimeoutWindowsTunAdapter(int seconds);
  static QString connectTimeout(int seconds);
  // `modeLabel` is "全局" or "智能".
  static QString modePushFailed(const QString& modeLabel, const QString& reason);
  static QString setModeFailed(const QString& reason);
  static QString startupNodeMismatch(const QString& node);
  static QString kernelFatal(const QString& reason);
  static QString kernelFatalInBackground(const QString& reason);
  // "（当时已运行 2分钟30秒）", or empty below one second.
  static QString ranFor(std::chrono::microseconds duration);
  static QString switchNodeFailed(const QString& reason);
  static QString nodeNotInSubscription(const QString& node);

  // At most the two leading non-zero units of hours, minutes and seconds
  // ("3小时20分钟", "2分钟30秒", "45秒"); none below one whole second.
  static std::optional<QString> durationText(std::chrono::microseconds duration);
};

}  // namespace vantor
