#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <optional>
#include <string>
#include <variant>

namespace vantor {

// The file now lies at `path`; `revealed`: the host showed it in the file manager.
struct FileHandoffSaved {
  QString path{};
  bool revealed = false;
  bool operator==(const FileHandoffSaved&) const = default;
};
// The file went to a share sheet (not on Windows).
struct FileHandoffShared {
  bool operator==(const FileHandoffShared&) const = default;
};
using FileHandoffResult = std::variant<FileHandoffSaved, FileHandoffShared>;

// "FileHandoffResult.saved(<path>, revealed: true|false)" or "FileHandoffResult.shared()".
QString toString(const FileHandoffResult& result);

// A hand-off the platform could not complete; the message is shown to the user.
class FileHandoffException final : public std::exception {
 public:
  explicit FileHandoffException(QString message, std::optional<QString> detail = std::nullopt);
  const QString& message() const { return m_message; }
  const std::optional<QString>& detail() const { return m_detail; }
  const char* what() const noexcept override { return m_what.c_str(); }
  QString typeName() const { return QStringLiteral("FileHandoffException"); }
  // "FileHandoffException(<message>[; <detail>])".
  QString toString() const;

 private:
  QString m_message;
  std::optional<QString> m_detail;
  std::string m_what;
};

// Hands a finished file (the diagnostics export) to the user. Event-loop thread only.
class FileHandoff {
 public:
  virtual ~FileHandoff() = default;

  // Fails with FileHandoffException for the failures it knows.
  virtual QCoro::Task<FileHandoffResult> handOff(QString path) = 0;
};

}  // namespace vantor
