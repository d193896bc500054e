#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>

#include "core/contracts/quick_control.h"

namespace vantor::test {

// Quick-mode control with scripted endpoints and ports marked busy. Its
// ensureFree looks for the exact compact members, as the real one does, so
// documents can be checked against it.
class FakeQuickControl final : public QuickControl {
 public:
  QList<ControlEndpoint> toIssue;  // taken in order; afterwards 49152 + n with a made-up secret
  QSet<int> busyPorts;
  QList<ControlEndpoint> issued;

  ControlEndpoint issue() override {
    ControlEndpoint e = toIssue.isEmpty()
                            ? ControlEndpoint{49152 + static_cast<int>(issued.size()),
                                              QStringLiteral("%1").arg(issued.size() + 1, 32, 16, QLatin1Char('0'))}
                            : toIssue.takeFirst();
    issued.append(e);
    return e;
  }

  QuickControlCheck ensureFree(const QByteArray& config) override {
    if (issued.isEmpty()) return {config, std::nullopt};
    const ControlEndpoint current = issued.last();
    const QByteArray member = controllerMember(current);
    if (!config.contains(member)) return {config, std::nullopt};
    if (!busyPorts.contains(current.port)) return {config, current};
    for (int attempt = 0; attempt < 5; ++attempt) {
      const ControlEndpoint next = issue();
      if (busyPorts.contains(next.port)) continue;
      QByteArray text = config;
      replaceFirst(text, member, controllerMember(next));
      replaceFirst(text, secretMember(current), secretMember(next));
      return {text, next};
    }
    return {config, current};
  }

  static QByteArray controllerMember(const ControlEndpoint& e) {
    return QByteArrayLiteral("\"external_controller\":\"") + e.address().toUtf8() + '"';
  }
  static QByteArray secretMember(const ControlEndpoint& e) {
    return QByteArrayLiteral("\"secret\":\"") + e.secret.toUtf8() + '"';
  }

 private:
  static void replaceFirst(QByteArray& text, const QByteArray& what, const QByteArray& with) {
    const qsizetype at = text.indexOf(what);
    if (at >= 0) text.replace(at, what.size(), with);
  }
};

}  // namespace vantor::test
