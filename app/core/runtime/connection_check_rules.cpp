/*
 * Tells from a node's JSON whether its protocol depends on the device clock, and words the refusal
 * shown while another program's tunnel adapter is in use.
 */
#include "core/runtime/connection_check_rules.h"

#include <QString>

#include <nlohmann/json.hpp>

#include "core/model/apple_text.h"

namespace vantor {

namespace {

// The member's text trimmed and lower-cased; empty when absent or not a text.
QString loweredText(const nlohmann::ordered_json& object, const char* member) {
  const auto it = object.find(member);
  if (it == object.end() || !it->is_string()) return {};
  return AppleText::trimWhitespacesAndNewlines(QString::fromStdString(it->get_ref<const std::string&>())).toLower();
}

}  // namespace

bool ConnectionCheckRules::isTimeSensitiveOutbound(const nlohmann::ordered_json& outbound) {
  if (!outbound.is_object()) return false;
  // A missing or non-text type becomes an empty string, matches none of the names below and so
  // gives false.
  const QString type = loweredText(outbound, "type");
  if (type == u"vmess") return true;
  if (type != u"shadowsocks" && type != u"ss") return false;
  // The cipher counts only when the method member is absent: an empty method beside a "2022-x"
  // cipher still gives false.
  const QString method = outbound.contains("method") ? loweredText(outbound, "method") : loweredText(outbound, "cipher");
  return method.startsWith(u"2022-");
}

QString ConnectionCheckRules::windowsOtherVpnTunnel(const std::optional<QString>& programName) {
  if (programName && !programName->isEmpty()) {
    return QStringLiteral("检测到「") + *programName + QStringLiteral("」的虚拟网卡正在使用，岫珀没法同时连接。请先在 ") +
           *programName + QStringLiteral(" 里断开，再连接岫珀。");
  }
  return QStringLiteral("检测到另一个 VPN 的虚拟网卡正在使用，岫珀没法同时连接。请先断开那个 VPN，再连接岫珀。");
}

}  // namespace vantor
