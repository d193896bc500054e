#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include "core/model/control_endpoint.h"

namespace vantor {

// The configuration text after ensureFree, and the endpoint it names.
struct QuickControlCheck {
  QByteArray config{};  // UTF-8
  std::optional<ControlEndpoint> endpoint{};

  bool operator==(const QuickControlCheck&) const = default;
};

// Issues the quick-mode controller endpoints and keeps the one in a
// configuration free before the kernel starts. Event-loop thread only.
class QuickControl {
 public:
  virtual ~QuickControl() = default;

  // A new remembered endpoint: port 49152..65534, 32 lower-case hex secret. Never fails.
  virtual ControlEndpoint issue() = 0;
  // Finds the exact compact "external_controller" member of the issued port
  // in `config`. Absent or none issued: the text unchanged and no endpoint.
  // A busy port is replaced, with the "secret" member, by a newly issued one
  // whose port binds; when none binds the text and the old endpoint come back.
  virtual QuickControlCheck ensureFree(const QByteArray& config) = 0;
};

}  // namespace vantor
