#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <string>

namespace vantor {

// The closed set of failure kinds the core reports.
// (Being completed: only the kinds the event-loop kit needs are here yet.)
enum class FailureCode {
  cancelled,
  unknown,
};

// The one failure record of the core: a code, the user text (Simplified
// Chinese) and an optional technical detail. Thrown out of tasks.
class VantorFailure : public std::exception {
 public:
  VantorFailure(FailureCode code, QString message, std::optional<QString> detail = std::nullopt);

  FailureCode code() const { return m_code; }
  const QString& message() const { return m_message; }
  const std::optional<QString>& detail() const { return m_detail; }
  const char* what() const noexcept override { return m_what.c_str(); }

 private:
  FailureCode m_code;
  QString m_message;
  std::optional<QString> m_detail;
  std::string m_what;
};

}  // namespace vantor
