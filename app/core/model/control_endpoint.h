#pragma once

#include <QString>

namespace vantor {

// The quick-mode kernel's local controller: port and bearer secret. The
// secret never goes into a log line.
struct ControlEndpoint {
  int port = 0;
  QString secret{};

  bool operator==(const ControlEndpoint&) const = default;
  // "127.0.0.1:<port>".
  QString address() const { return QStringLiteral("127.0.0.1:") + QString::number(port); }
};

}  // namespace vantor
