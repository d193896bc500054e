#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <string_view>

#include "core/model/app_preferences.h"
#include "core/model/enum_text.h"
#include "core/model/outbounds_text.h"
#include "core/model/user_rule.h"

namespace vantor {

// What a kernel configuration document is built for.
enum class KernelConfigPurpose { connect, urlTest };
// How the document treats push-notification traffic.
enum class ApnsPolicy { throughProxyThenDirect, omit };

template <>
struct EnumNames<KernelConfigPurpose> {
  static constexpr std::string_view type = "KernelConfigPurpose";
  static constexpr std::array<std::string_view, 2> names{"connect", "urlTest"};
};
template <>
struct EnumNames<ApnsPolicy> {
  static constexpr std::string_view type = "ApnsPolicy";
  static constexpr std::array<std::string_view, 2> names{"throughProxyThenDirect", "omit"};
};

// The input of the kernel configuration builder.
struct KernelConfigOptions {
  OutboundsText outboundsJson{};
  std::optional<QString> selectedTag{};
  std::optional<QString> geoDir{};  // folder of the installed rule sets
  QStringList tags{};  // one per node entry of the outbound list, in the same order
  QString fallbackDnsUrl{};      // DNS-over-HTTPS server used as fallback
  QString domesticDnsAddress{};  // plain DNS server for domestic names
  bool bypassLan = false;
  bool blockQuic = false;
  bool forceFakeIp = false;
  ApnsPolicy apnsPolicy = ApnsPolicy::omit;
  QList<UserRule> userRules{};
  QString ntpServer{};  // comma-separated time servers
  std::optional<qint64> clockOffsetMs{};
  RoutingMode routingMode = RoutingMode::rule;
  std::optional<RoutingMode> modeInConfig{};  // the mode written into the document itself

  bool operator==(const KernelConfigOptions&) const = default;
};

}  // namespace vantor
