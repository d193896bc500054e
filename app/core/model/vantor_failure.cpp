/*
 * Builds the what() text once, from the stored message. clone() and raise() copy a plain
 * VantorFailure, so a subclass must override both.
 */
#include "core/model/vantor_failure.h"

namespace vantor {

VantorFailure::VantorFailure(FailureCode code, QString message, std::optional<QString> detail)
    : m_code(code),
      m_message(std::move(message)),
      m_detail(std::move(detail)),
      m_what((m_message.isEmpty() ? enumText(m_code) : m_message).toStdString()) {}

FailurePtr VantorFailure::clone() const { return std::make_shared<VantorFailure>(*this); }

void VantorFailure::raise() const { throw *this; }

}  // namespace vantor
