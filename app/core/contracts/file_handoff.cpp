/*
 * Builds the text forms of a hand-off's result and of its failure, which also keeps its own as
 * UTF-8 for what().
 */
#include "core/contracts/file_handoff.h"

namespace vantor {

QString toString(const FileHandoffResult& result) {
  if (const auto* saved = std::get_if<FileHandoffSaved>(&result)) {
    return QStringLiteral("FileHandoffResult.saved(") + saved->path + QStringLiteral(", revealed: ") +
           (saved->revealed ? QStringLiteral("true") : QStringLiteral("false")) + u')';
  }
  return QStringLiteral("FileHandoffResult.shared()");
}

// m_what is declared last, so toString() finds the message and detail already set; declared
// earlier, it would read unconstructed members.
FileHandoffException::FileHandoffException(QString message, std::optional<QString> detail)
    : m_message(std::move(message)), m_detail(std::move(detail)), m_what(toString().toStdString()) {}

QString FileHandoffException::toString() const {
  QString text = QStringLiteral("FileHandoffException(") + m_message;
  if (m_detail) text += QStringLiteral("; ") + *m_detail;
  return text + u')';
}

}  // namespace vantor
