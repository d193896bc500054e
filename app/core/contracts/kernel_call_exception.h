#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <string>

namespace vantor {

// The failure of a kernel command-line call.
class KernelCallException final : public std::exception {
 public:
  KernelCallException(QString message, std::optional<QString> detail = std::nullopt, bool panic = false);

  const QString& message() const { return m_message; }  // user-facing
  const std::optional<QString>& detail() const { return m_detail; }
  // The kernel caught an internal error of its own and said so.
  bool panic() const { return m_panic; }
  const char* what() const noexcept override { return m_what.c_str(); }
  QString typeName() const { return QStringLiteral("KernelCallException"); }

  // "KernelCallException(<message>, panic: true|false)".
  QString toString() const;

 private:
  QString m_message;
  std::optional<QString> m_detail;
  bool m_panic;
  std::string m_what;
};

}  // namespace vantor
