/*
 * Turns failures and raw error text into the Chinese sentences shown to the user. A failure's own
 * message comes first and goes through error(), which strips diagnostic lines and then tries
 * groups of substrings; a blank message falls back to the fixed table, read by the code's ordinal.
 * The first matching group decides, so the order of the tests in error() is part of the result. No
 * call changes any state.
 */
#include "core/runtime/default_user_facing_messages.h"

#include <QRegularExpression>
#include <QStringList>

#include <array>
#include <initializer_list>
#include <string_view>

#include "core/model/apple_text.h"

namespace vantor {

namespace {

// Indexed by the code's ordinal.
constexpr std::array<std::u16string_view, 72> kDefaultTexts{
    u"请输入有效的 HTTP 或 HTTPS 订阅链接",  // invalidSubscriptionUrl
    u"这份订阅已经添加",  // duplicateSubscription
    u"请填写订阅名称",  // subscriptionNameRequired
    u"这份订阅已被移除",  // subscriptionRemoved
    u"请输入网站域名，例如 example.com 或 *.example.com",  // invalidRuleDomain
    u"这个网站已经有一条规则",  // duplicateRule
    u"这条规则已被移除",  // ruleRemoved
    u"订阅地址无效，需以 http:// 或 https:// 开头",  // fetchBadUrl
    u"服务暂时没有正常响应，请稍后重试。",  // fetchHttpStatus
    u"订阅内容为空，可能是套餐已到期或地址填错了",  // fetchEmpty
    u"设备没有联网，请检查网络",  // fetchOffline
    u"连接订阅服务器超时，稍后再试一次",  // fetchTimedOut
    u"连不上订阅服务器，请确认地址没写错",  // fetchCannotFindHost
    u"订阅地址是 http 明文，请向服务商索取 https 地址",  // fetchInsecureHttp
    u"返回的是网页而不是订阅内容，请换个网络再试",  // fetchBlockedByFirewall
    u"订阅内容异常地大，已停止解析。",  // fetchTooLarge
    u"网络连接出现问题。请检查网络后重试。",  // fetchTransport
    u"无法识别的订阅格式，请确认地址是订阅链接。",  // unknownSubscriptionFormat
    u"订阅里没有可用线路，多半是套餐到期。",  // noNodes
    u"无法处理服务商返回的数据，请重试或联系服务商。",  // kernelParseFailed
    u"内核输出损坏，请重试或更新 App。",  // kernelOutputCorrupt
    u"内核返回格式不符，请更新 App。",  // kernelOutputShape
    u"订阅格式有问题，换一份或让服务商检查配置。",  // kernelPanic
    u"没有可用线路，请先导入订阅或检查套餐是否已到期",  // emptyOutbounds
    u"线路数据格式不对，请刷新一次订阅再试。",  // malformedOutbounds
    u"所选线路已不在当前订阅里，请重新选择",  // selectedNodeNotFound
    u"先添加订阅并选择一条线路",  // noConnectionTarget
    u"当前没有网络连接。",  // noNetwork
    u"隧道没能启动，原因见诊断日志。",  // tunnelStartFailed
    u"隧道被内核中止，请重新连接。",  // kernelFatal
    u"隧道在后台被内核中止，这期间流量没有走代理，请重新连接。",  // kernelFatalInBackground
    u"套餐已到期，线路可能都连不上了。",  // planExpired
    u"套餐流量已用尽，线路可能都连不上了。",  // planExhausted
    u"线路不在当前订阅里，刷新一次订阅再试。",  // nodeNotInSubscription
    u"切换线路失败：扩展响应异常。",  // switchNodeFailed
    u"切换分流模式失败：扩展响应异常。",  // setModeFailed
    u"规则已保存，但没能应用到当前连接。重新连接后生效。",  // rulesNotApplied
    u"已暂停自动重连：隧道在短时间内被系统反复中断。请手动重新连接。",  // autoReconnectSuspended
    u"上次连接被系统断开，这期间流量没有走代理。",  // tunnelDroppedBySystem
    u"你刚才拒绝了系统的 VPN 授权。请再点一次连接，在弹出的系统提示里选「允许」。",  // vpnPermissionDenied
    u"上一次的授权还没完成，稍等一下再点连接。",  // vpnPrepareInProgress
    u"系统的 VPN 授权界面没能打开。请重启一下 App 再试；如果还不行，去系统设置里检查是否有别的 VPN 应用占用。",  // vpnPrepareFailed
    u"系统现在不允许启动 VPN 服务（常见于 App 在后台或被省电策略限制）。请把 App 切到前台，再点一次连接。",  // vpnServiceStartFailed
    u"VPN 权限被其他应用接管，这期间流量没有走代理。",  // vpnRevoked
    u"连接服务还没有安装，请重新连接一次以完成安装。",  // helperNotInstalled
    u"已取消安装连接服务，需要安装后才能连接。",  // helperInstallCancelled
    u"连接服务没有响应，请稍后重试。",  // helperNoAnswer
    u"连接服务校验没有通过，请重新安装岫珀。",  // helperUnverified
    u"连接服务已停止，请重新连接。",  // helperServiceStopped
    u"连接服务意外退出，这期间流量没有走代理。",  // helperExitedUnexpectedly
    u"内核文件缺失，请重新安装岫珀。",  // coreMissing
    u"本地端口被占用，请关闭冲突的软件后再连接。",  // localPortInUse
    u"系统代理被策略锁定，无法开启快速模式。",  // proxyPolicyLocked
    u"这是单条线路的二维码，请向服务商获取订阅二维码",  // qrSingleNode
    u"这不是有效的订阅链接，请使用 HTTP 或 HTTPS 订阅二维码",  // qrNotSubscription
    u"无法识别这个链接。",  // deepLinkUnrecognized
    u"链接缺少参数，请手动导入订阅地址。",  // deepLinkMissingParameter
    u"链接里的订阅地址不可用。",  // deepLinkBadUrl
    u"操作没有完成，请稍后重试。",  // cancelled
    u"操作没有完成，请稍后重试。",  // platformCallFailed
    u"操作没有完成，请稍后重试。",  // unknown
    u"连接超时：等了 60 秒还没连上，已停止。请再试一次。",  // connectTimeout
    u"检测到另一个 VPN 的虚拟网卡正在使用，岫珀没法同时连接。请先断开那个 VPN，再连接岫珀。",  // otherVpnActive
    u"连接服务的内核被其他程序结束了，已自动断开。请重新连接。",  // coreKilled
    u"建虚拟网卡卡住了，可能有其他软件正在安装虚拟网卡驱动。请稍后再试；一直这样就重启电脑。",  // tunCreateStuck
    u"连接服务的内核意外退出了，已自动断开。请重新连接；一直这样请到诊断日志里看详情。",  // coreCrashed
    u"虚拟网卡要用的网段都被这台电脑上的其他网卡占了（多半是别的 VPN 或虚拟机软件）。请先断开或退出那些软件，再连接岫珀。",  // tunAddressConflict
    u"连接服务拒绝启动。详情见诊断日志。",  // coreRefused
    u"配置没生成出来,请刷新订阅后再试",  // tunnelConfigEmpty
    u"系统拒绝建立 VPN(授权被撤销,或有别的 VPN 正在占用)",  // vpnEstablishRefused
    u"系统没有授予 VPN 权限,请再点一次连接并选「允许」",  // vpnPermissionMissing
    u"VPN 权限已被收回（多半是别的 VPN 应用接管了），自动重连不会替你弹出系统授权框。请点一次连接，在弹出的系统提示里选「允许」。",  // vpnPrepareNeeded
};
// Compares sizes only, not order: a code inserted in the middle of the enum needs its text at the
// same position, or the later codes show their neighbour's text.
static_assert(kDefaultTexts.size() == enumCount<FailureCode>());

// Same words as the table's entries for cancelled, platformCallFailed and unknown; change them
// together.
const QString kGeneric = QStringLiteral("操作没有完成，请稍后重试。");

// Matches case-sensitively, so callers pass lowercased text and list the words in lower case.
bool containsAny(const QString& text, std::initializer_list<QStringView> words) {
  for (QStringView w : words) {
    if (text.contains(w)) return true;
  }
  return false;
}

// Each line is trimmed before its prefix is tested, so indented diagnostic lines go too. The
// result is empty when nothing else was there, which error() relies on.
QString cleaned(const QString& raw) {
  QStringList kept;
  for (const QString& line : raw.split(u'\n')) {
    const QString t = AppleText::trimWhitespaces(line);
    if (t.startsWith(u"[debug]") || t.startsWith(u"详情：")) continue;
    kept.append(t);
  }
  return AppleText::trimWhitespacesAndNewlines(kept.join(u'\n'));
}

}  // namespace

QString DefaultUserFacingMessages::defaultMessage(FailureCode code) {
  const auto i = static_cast<std::size_t>(code);
  // The unsigned cast lets this one comparison also catch a negative value, which would wrap to a
  // huge index.
  if (i >= kDefaultTexts.size()) return kGeneric;
  const std::u16string_view t = kDefaultTexts[i];
  // QChar and char16_t are both one 16-bit unit, so the data can be read as it is; the length is
  // passed because a view promises no terminator.
  return QString(reinterpret_cast<const QChar*>(t.data()), static_cast<qsizetype>(t.size()));
}

bool DefaultUserFacingMessages::containsChinese(const QString& text) {
  // One such character is enough. Chinese punctuation alone, such as U+FF0C, lies outside the
  // range and does not count.
  return AppleText::containsWhere(text, [](char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; });
}

QString DefaultUserFacingMessages::describe(const VantorFailure& failure) const {
  // Only whitespace counts as no message here. A message made up of debug lines passes this test
  // and ends as kGeneric, not as the code's text.
  if (!AppleText::trimWhitespacesAndNewlines(failure.message()).isEmpty()) return error(failure.message());
  return defaultMessage(failure.code());
}

QString DefaultUserFacingMessages::error(const QString& raw) const {
  const QString text = cleaned(raw);
  if (text.isEmpty()) return kGeneric;
  const QString lower = text.toLower();
  // Tested before the Chinese check, so even a Chinese message that carries "HTTP 403" is replaced
  // by the advice on an expired subscription.
  if (containsAny(lower, {u"http 401", u"http 403", u"http_401", u"http_403"})) {
    return QStringLiteral("当前订阅已失效，请向服务商获取新的订阅。");
  }
  if (containsAny(lower, {u"http 404", u"http_404"})) return QStringLiteral("找不到对应的服务。请检查地址，或联系服务商。");
  // Text with Chinese in it is taken as already written for the user and only has two terms
  // swapped. Leaving here keeps a Chinese message that mentions JSON, say, from being replaced by
  // the groups below.
  if (containsChinese(text)) {
    QString out = text;
    out.replace(QStringLiteral("节点"), QStringLiteral("线路"));
    out.replace(QStringLiteral("机场"), QStringLiteral("服务商"));
    return out;
  }
  // Comes before the parser words: "decode: unexpected <html" matches both groups and should be
  // reported as a blocked service, not as bad data.
  if (containsAny(lower, {u"blockedbyfirewall", u"firewall", u"<html", u"captcha"})) {
    return QStringLiteral("服务暂时无法访问，请稍后重试。");
  }
  if (containsAny(lower, {u"json", u"yaml", u"decode", u"encode", u"unmarshal", u"malformed", u"unexpected",
                          u"stack trace", u"exception", u"panic", u"goroutine", u"utf-8"})) {
    return QStringLiteral("无法处理服务商返回的数据，请重试或联系服务商。");
  }
  // Static, so the pattern is compiled once. It takes the statuses not caught above, such as "http
  // 500", "http-502" or "http503"; one that also holds a parser word has already left with the
  // data message.
  static const QRegularExpression status(QStringLiteral("http[ _-]?[0-9]{3}"));
  if (status.match(lower).hasMatch()) return QStringLiteral("服务暂时没有正常响应，请稍后重试。");
  if (containsAny(lower, {u"nsurl", u"nserror", u"errordomain", u"operation couldn't", u"operation could not",
                          u"network connection was lost", u"timed out", u"could not connect"})) {
    return QStringLiteral("网络连接出现问题。请检查网络后重试。");
  }
  // Nothing matched: the cleaned text is shown in its original case, since lower served only for
  // matching.
  return text;
}

}  // namespace vantor
