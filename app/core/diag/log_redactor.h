#pragma once

#include <QString>

namespace vantor {

// Hides addresses in log text that is shown or exported.
class LogRedactor {
 public:
  virtual ~LogRedactor() = default;
  virtual QString redact(const QString& text) const = 0;
};

}  // namespace vantor
