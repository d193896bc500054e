#pragma once

#include <QString>

#include "core/model/vantor_failure.h"

namespace vantor {

// Failures of outbound lists and of building a kernel configuration. Made
// only through the three factories.
class KernelConfigException final : public VantorFailure {
 public:
  // Code malformedOutbounds, "线路数据格式不对：" + reason.
  static KernelConfigException malformedOutbounds(const QString& reason);
  // Code emptyOutbounds with its default text.
  static KernelConfigException emptyOutbounds();
  // Code selectedNodeNotFound, "线路「" + tag + "」已不在当前订阅里，请重新选择".
  static KernelConfigException selectedNodeNotFound(const QString& tag);

  QString typeName() const override { return QStringLiteral("KernelConfigException"); }
  FailurePtr clone() const override;
  [[noreturn]] void raise() const override;

 private:
  KernelConfigException(FailureCode code, QString message) : VantorFailure(code, std::move(message)) {}
};

}  // namespace vantor
