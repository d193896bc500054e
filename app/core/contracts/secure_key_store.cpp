/*
 * Builds the what() text of both key-store failures at construction, so what() only returns a
 * stored string.
 */
#include "core/contracts/secure_key_store.h"

namespace vantor {

// Reads m_message because the parameter is already moved from; the kind does not appear in the
// text.
SecureKeyStoreException::SecureKeyStoreException(QString message, SecureKeyFailure kind)
    : m_message(std::move(message)),
      m_kind(kind),
      m_what((QStringLiteral("SecureKeyStoreException(") + m_message + u')').toStdString()) {}

SecureKeyStoreBusyException::SecureKeyStoreBusyException(QString message)
    : m_message(std::move(message)),
      m_what((QStringLiteral("SecureKeyStoreBusyException(") + m_message + u')').toStdString()) {}

}  // namespace vantor
