#pragma once

#include <QString>

#include "core/model/vantor_failure.h"

namespace vantor {

// The failures of a kernel reply that cannot be read.
class SubscriptionParseErrors final {
 public:
  SubscriptionParseErrors() = delete;

  // Code kernelOutputCorrupt; `detail` is the JSON reader's message.
  static VantorFailure malformedJson(const QString& detail);
  // Code kernelOutputShape, "内核返回格式不符（<reason>），请更新 App。", no detail.
  static VantorFailure badJson(const QString& reason);
};

}  // namespace vantor
