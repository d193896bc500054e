/*
 * Gives each log level two spellings, the bare word and the enum-qualified name.
 */
#include "core/diag/diagnostic_log.h"

namespace vantor {

QString logLevelWord(LogLevel level) {
  switch (level) {
    case LogLevel::info: return QStringLiteral("INFO");
    case LogLevel::warn: return QStringLiteral("WARN");
    case LogLevel::error: return QStringLiteral("ERROR");
  }
  // Reached only by a value outside the enumerators, which then reads as info.
  return QStringLiteral("INFO");
}

QString toString(LogLevel level) {
  switch (level) {
    case LogLevel::info: return QStringLiteral("LogLevel.info");
    case LogLevel::warn: return QStringLiteral("LogLevel.warn");
    case LogLevel::error: return QStringLiteral("LogLevel.error");
  }
  return QStringLiteral("LogLevel.info");
}

}  // namespace vantor
