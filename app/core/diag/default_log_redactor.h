#pragma once

#include "core/diag/log_redactor.h"

namespace vantor {

// Hides the host of "TCP|TUNNEL|UDP <host>:<port>" and "dial tcp|udp[4|6]
// <host>:<port>" (the port stays) and the name after "lookup". Stateless;
// any thread.
class DefaultLogRedactor final : public LogRedactor {
 public:
  QString redact(const QString& text) const override;
};

}  // namespace vantor
