#pragma once

#include <QString>

#include <exception>
#include <string>

namespace vantor {

// An input problem shown to the user. The message is a fixed Simplified
// Chinese core text that screens translate when they show it.
class VantorValidationException final : public std::exception {
 public:
  explicit VantorValidationException(QString message) : m_message(std::move(message)), m_what(m_message.toStdString()) {}

  const QString& message() const { return m_message; }
  const char* what() const noexcept override { return m_what.c_str(); }

 private:
  QString m_message;
  std::string m_what;
};

}  // namespace vantor
