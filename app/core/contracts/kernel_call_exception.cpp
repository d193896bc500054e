/*
 * Renders a failed kernel call as text with its message and panic flag; the detail is left out.
 */
#include "core/contracts/kernel_call_exception.h"

namespace vantor {

// toString() reads m_message and m_panic, so m_what must stay declared after both.
KernelCallException::KernelCallException(QString message, std::optional<QString> detail, bool panic)
    : m_message(std::move(message)), m_detail(std::move(detail)), m_panic(panic), m_what(toString().toStdString()) {}

QString KernelCallException::toString() const {
  return QStringLiteral("KernelCallException(") + m_message + QStringLiteral(", panic: ") +
         (m_panic ? QStringLiteral("true") : QStringLiteral("false")) + u')';
}

}  // namespace vantor
