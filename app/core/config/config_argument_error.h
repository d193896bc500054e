#pragma once

#include <QString>

#include <stdexcept>

namespace vantor {

// A configuration input the caller must not pass (a missing or malformed
// controller). The engine reports it as a configuration-build failure. Its
// text never holds a secret.
class ConfigArgumentError final : public std::invalid_argument {
 public:
  ConfigArgumentError(QString argument, const QString& message)
      : std::invalid_argument((argument + QStringLiteral(": ") + message).toStdString()),
        m_argument(std::move(argument)) {}

  // "controller", "controller.port", "controller.secret".
  const QString& argument() const { return m_argument; }

 private:
  QString m_argument;
};

}  // namespace vantor
