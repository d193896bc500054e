/*
 * Builds the Chinese sentences shown to the user about connecting, reloading rules and switching
 * lines, by joining fixed fragments around the caller's values. The functions share no state and
 * insert each value unchanged, so wording and punctuation inside a reason are up to the caller.
 * ranFor relies on durationText, which cuts a duration down to whole seconds and then to its
 * leading units.
 */
#include "core/runtime/runtime_texts.h"

#include <array>

namespace vantor {

// The closing fragment begins with a full stop, so a reason that ends in its own would show two in
// a row.
QString RuntimeTexts::subscriptionReloadFailed(const QString& reason) {
  return QStringLiteral("订阅已更新，但没能热应用到当前连接：") + reason + QStringLiteral("。重新连接后生效。");
}

QString RuntimeTexts::rulesReloadFailed(const QString& reason) {
  return QStringLiteral("规则已保存，但没能应用到当前连接：") + reason + QStringLiteral("。重新连接后生效。");
}

QString RuntimeTexts::conflictRunning(const QString& appName) {
  return QStringLiteral("检测到 ") + appName +
         QStringLiteral(" 正在运行，两个代理软件会互相抢网络：先退出它（任务管理器里也结束它的后台进程）再连接。");
}

QString RuntimeTexts::connectTimeoutMac(int seconds) {
  return QStringLiteral("连接超时：等了 ") + QString::number(seconds) +
         QStringLiteral(" 秒还没连上，已停止。请再试一次；一直这样就重启电脑后再试。");
}

QString RuntimeTexts::connectTimeoutWindowsTun(int seconds) {
  return QStringLiteral("连接超时：等了 ") + QString::number(seconds) +
         QStringLiteral(" 秒还没连上，已停止。请再试一次；一直这样就把连接方式改成快速模式，或重启电脑后再试。");
}

// Differs from the general TUN text in its cause and advice: creation of the virtual adapter is
// stuck, so it suggests waiting for other software rather than changing the connection mode.
QString RuntimeTexts::connectTimeoutWindowsTunAdapter(int seconds) {
  return QStringLiteral("连接超时：等了 ") + QString::number(seconds) +
         QStringLiteral(
             " 秒还没连上，已停止。建虚拟网卡卡住了，可能有其他软件正在安装虚拟网卡驱动。请稍后再试；一直这样就重启电脑。");
}

QString RuntimeTexts::connectTimeout(int seconds) {
  return QStringLiteral("连接超时：等了 ") + QString::number(seconds) + QStringLiteral(" 秒还没连上，已停止。请再试一次。");
}

QString RuntimeTexts::modePushFailed(const QString& modeLabel, const QString& reason) {
  return QStringLiteral("分流模式「") + modeLabel + QStringLiteral("」没能应用：") + reason +
         QStringLiteral("，已回到规则模式。");
}

QString RuntimeTexts::setModeFailed(const QString& reason) { return QStringLiteral("切换分流模式失败：") + reason; }

QString RuntimeTexts::startupNodeMismatch(const QString& node) {
  return QStringLiteral("没能切到「") + node + QStringLiteral("」，本次走的是第一条线路。");
}

QString RuntimeTexts::kernelFatal(const QString& reason) {
  return QStringLiteral("隧道被内核中止：") + reason + QStringLiteral("，请重新连接。");
}

QString RuntimeTexts::kernelFatalInBackground(const QString& reason) {
  return QStringLiteral("隧道在后台被内核中止：") + reason + QStringLiteral("，这期间流量没有走代理，请重新连接。");
}

// The brackets are part of the result, so a caller can append it to a sentence as it is; a
// duration too short to name adds nothing, not an empty pair of brackets.
QString RuntimeTexts::ranFor(std::chrono::microseconds duration) {
  const std::optional<QString> text = durationText(duration);
  if (!text) return QString();
  return QStringLiteral("（当时已运行 ") + *text + QStringLiteral("）");
}

QString RuntimeTexts::switchNodeFailed(const QString& reason) {
  return QStringLiteral("切换线路失败：") + reason + QStringLiteral("，断开重连一次即可。");
}

QString RuntimeTexts::nodeNotInSubscription(const QString& node) {
  return QStringLiteral("线路「") + node + QStringLiteral("」不在当前订阅里，刷新一次订阅再试。");
}

std::optional<QString> RuntimeTexts::durationText(std::chrono::microseconds duration) {
  // The cast truncates: 1,999,999 µs counts as 1 second, while 999,999 µs counts as 0 and gives no
  // text. Negative durations end at the same check.
  const qint64 s = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
  if (s < 1) return std::nullopt;
  struct Part {
    qint64 value;
    const char16_t* unit;
  };
  // Hours are not capped or carried into days; minutes and seconds are remainders. 12,005 s gives
  // 3, 20 and 5.
  const std::array<Part, 3> parts{{{s / 3600, u"小时"}, {s / 60 % 60, u"分钟"}, {s % 60, u"秒"}}};
  std::size_t first = 0;
  while (parts[first].value == 0) ++first;  // s ≥ 1, so some part is above 0
  QString text;
  // The window is two places wide, starting at the largest non-zero unit, and a zero inside it is
  // dropped without taking in the next unit. 3,605 s splits into 1, 0 and 5 and reads "1小时";
  // 12,005 s reads "3小时20分钟".
  for (std::size_t i = first; i < parts.size() && i < first + 2; ++i) {
    if (parts[i].value == 0) continue;
    text += QString::number(parts[i].value) + QString::fromUtf16(parts[i].unit);
  }
  return text;
}

}  // namespace vantor
