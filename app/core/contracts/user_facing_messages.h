#pragma once

#include <QString>

#include "core/model/vantor_failure.h"

namespace vantor {

// Turns failures and raw error texts into the one Simplified Chinese
// sentence the interface shows (and then translates by exact text).
// Implementations are stateless and never fail.
class UserFacingMessages {
 public:
  virtual ~UserFacingMessages() = default;

  // error(message) when the trimmed message is not empty, else the code's default text.
  virtual QString describe(const VantorFailure& failure) const = 0;
  // One user sentence from any raw error text (a message, an exception's text, a platform note).
  virtual QString error(const QString& raw) const = 0;
};

}  // namespace vantor
