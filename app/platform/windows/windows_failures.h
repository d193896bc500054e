#pragma once

#include <QString>

#include <optional>

#include "core/model/vantor_failure.h"

namespace vantor {

// Turns the snake_case codes the host reports into failures the core
// understands, and program identifiers into display names. Pure functions
// over constant tables; never throw, whatever text they get; any thread.
class WindowsFailures final {
 public:
  WindowsFailures() = delete;

  // The code's failure kind (tunnelStartFailed for an unlisted or empty
  // code), message(code, message), and the detail unchanged.
  static VantorFailure failure(const QString& code, const QString& message, std::optional<QString> detail);
  // The user message for a host code and the host's own message: the
  // table's text for a listed code, else the host's message, else a text
  // naming the code.
  static QString message(const QString& code, const QString& message);
  // The display name of a known conflicting program (exact match), else the identifier.
  static QString appName(const QString& id);

  // The table lookups on their own; none for an unlisted code.
  static std::optional<FailureCode> mappedCode(const QString& code);
  static std::optional<QString> mappedMessage(const QString& code);
};

}  // namespace vantor
