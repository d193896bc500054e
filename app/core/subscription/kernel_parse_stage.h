#pragma once

#include <QString>

#include <array>
#include <string_view>

#include "core/model/enum_text.h"

namespace vantor {

// The two kernel conversions of a subscription text.
enum class KernelParseStage { importConfig, subscription };

template <>
struct EnumNames<KernelParseStage> {
  static constexpr std::string_view type = "KernelParseStage";
  static constexpr std::array<std::string_view, 2> names{"importConfig", "subscription"};
};

// The words that open the stage's log lines and failure texts.
inline QString kernelParseStageLabel(KernelParseStage stage) {
  return stage == KernelParseStage::importConfig ? QStringLiteral("配置导入失败") : QStringLiteral("订阅解析失败");
}

}  // namespace vantor
