/*
 * Pairs each failure code with its Chinese message, and lets code holding only the base type copy
 * or throw a failure without slicing it.
 */
#include "core/model/kernel_config_exception.h"

namespace vantor {

KernelConfigException KernelConfigException::malformedOutbounds(const QString& reason) {
  return KernelConfigException(FailureCode::malformedOutbounds, QStringLiteral("线路数据格式不对：") + reason);
}

KernelConfigException KernelConfigException::emptyOutbounds() {
  return KernelConfigException(FailureCode::emptyOutbounds, QStringLiteral("没有可用线路，请先导入订阅或检查套餐是否已到期"));
}

KernelConfigException KernelConfigException::selectedNodeNotFound(const QString& tag) {
  return KernelConfigException(FailureCode::selectedNodeNotFound,
                               QStringLiteral("线路「") + tag + QStringLiteral("」已不在当前订阅里，请重新选择"));
}

FailurePtr KernelConfigException::clone() const { return std::make_shared<KernelConfigException>(*this); }

// Throws a copy with the concrete type, so handlers for this class match even when the call came
// through the base.
void KernelConfigException::raise() const { throw *this; }

}  // namespace vantor
