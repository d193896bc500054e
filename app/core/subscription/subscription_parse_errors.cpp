/*
 * Builds the two failures for an unreadable kernel reply: broken JSON, with the reader's message
 * as detail, and JSON of the wrong shape, with the reason in the user text.
 */
#include "core/subscription/subscription_parse_errors.h"

namespace vantor {

VantorFailure SubscriptionParseErrors::malformedJson(const QString& detail) {
  return VantorFailure(FailureCode::kernelOutputCorrupt,
                       QStringLiteral("内核输出损坏（未能读取数据，因为它的格式不正确），请重试或更新 App。"), detail);
}

VantorFailure SubscriptionParseErrors::badJson(const QString& reason) {
  return VantorFailure(FailureCode::kernelOutputShape,
                       QStringLiteral("内核返回格式不符（") + reason + QStringLiteral("），请更新 App。"));
}

}  // namespace vantor
