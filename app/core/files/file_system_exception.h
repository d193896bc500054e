#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <string>

namespace vantor {

// A file operation failed: what was attempted, the path, and the operating
// system's message when it gave one.
class FileSystemException final : public std::exception {
 public:
  FileSystemException(QString message, QString path = QString(), std::optional<QString> osMessage = std::nullopt)
      : m_message(std::move(message)),
        m_path(std::move(path)),
        m_osMessage(std::move(osMessage)),
        m_what(toString().toStdString()) {}

  const QString& message() const { return m_message; }
  const QString& path() const { return m_path; }
  const std::optional<QString>& osMessage() const { return m_osMessage; }
  // The operating system's message, or the failure's own message when there is none.
  QString reason() const { return m_osMessage && !m_osMessage->isEmpty() ? *m_osMessage : m_message; }
  const char* what() const noexcept override { return m_what.c_str(); }
  // "FileSystemException(<message>[, path = '<path>'][ (OS Error: <os message>)])".
  QString toString() const {
    QString out = QStringLiteral("FileSystemException(") + m_message;
    if (!m_path.isEmpty()) out += QStringLiteral(", path = '") + m_path + u'\'';
    if (m_osMessage) out += QStringLiteral(" (OS Error: ") + *m_osMessage + u')';
    return out + u')';
  }

 private:
  QString m_message;
  QString m_path;
  std::optional<QString> m_osMessage;
  std::string m_what;
};

}  // namespace vantor
