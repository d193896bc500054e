/*
 * Fixes the wording users see for failures and the way failure objects carry it. One table lists
 * each code's name and default text, and the first test walks it against the enum by position.
 * Later tests follow the path of a message: a failure holds a code, a message and an optional
 * detail, describe cleans and maps the message, and the code's default text steps in when nothing
 * readable is left. Changing a text on purpose means changing it here as well.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/runtime/default_user_facing_messages.h"
#include "core/model/kernel_config_exception.h"
#include "core/model/vantor_failure.h"

using vantor::DefaultUserFacingMessages;
using vantor::enumCount;
using vantor::enumFromName;
using vantor::enumText;
using vantor::FailureCode;
using vantor::KernelConfigException;
using vantor::VantorFailure;

namespace {

// A row's position in the table stands for the code's ordinal, so the row itself holds no number.
// The name is the bare enumerator, without the "FailureCode." prefix.
struct CodeRow {
  const char* name;
  const char16_t* text;
};

// Every code in ordinal order with its fixed user text.
const CodeRow kCodes[] = {
    {"invalidSubscriptionUrl", u"请输入有效的 HTTP 或 HTTPS 订阅链接"},
    {"duplicateSubscription", u"这份订阅已经添加"},
    {"subscriptionNameRequired", u"请填写订阅名称"},
    {"subscriptionRemoved", u"这份订阅已被移除"},
    {"invalidRuleDomain", u"请输入网站域名，例如 example.com 或 *.example.com"},
    {"duplicateRule", u"这个网站已经有一条规则"},
    {"ruleRemoved", u"这条规则已被移除"},
    {"fetchBadUrl", u"订阅地址无效，需以 http:// 或 https:// 开头"},
    {"fetchHttpStatus", u"服务暂时没有正常响应，请稍后重试。"},
    {"fetchEmpty", u"订阅内容为空，可能是套餐已到期或地址填错了"},
    {"fetchOffline", u"设备没有联网，请检查网络"},
    {"fetchTimedOut", u"连接订阅服务器超时，稍后再试一次"},
    {"fetchCannotFindHost", u"连不上订阅服务器，请确认地址没写错"},
    {"fetchInsecureHttp", u"订阅地址是 http 明文，请向服务商索取 https 地址"},
    {"fetchBlockedByFirewall", u"返回的是网页而不是订阅内容，请换个网络再试"},
    {"fetchTooLarge", u"订阅内容异常地大，已停止解析。"},
    {"fetchTransport", u"网络连接出现问题。请检查网络后重试。"},
    {"unknownSubscriptionFormat", u"无法识别的订阅格式，请确认地址是订阅链接。"},
    {"noNodes", u"订阅里没有可用线路，多半是套餐到期。"},
    {"kernelParseFailed", u"无法处理服务商返回的数据，请重试或联系服务商。"},
    {"kernelOutputCorrupt", u"内核输出损坏，请重试或更新 App。"},
    {"kernelOutputShape", u"内核返回格式不符，请更新 App。"},
    {"kernelPanic", u"订阅格式有问题，换一份或让服务商检查配置。"},
    {"emptyOutbounds", u"没有可用线路，请先导入订阅或检查套餐是否已到期"},
    {"malformedOutbounds", u"线路数据格式不对，请刷新一次订阅再试。"},
    {"selectedNodeNotFound", u"所选线路已不在当前订阅里，请重新选择"},
    {"noConnectionTarget", u"先添加订阅并选择一条线路"},
    {"noNetwork", u"当前没有网络连接。"},
    {"tunnelStartFailed", u"隧道没能启动，原因见诊断日志。"},
    {"kernelFatal", u"隧道被内核中止，请重新连接。"},
    {"kernelFatalInBackground", u"隧道在后台被内核中止，这期间流量没有走代理，请重新连接。"},
    {"planExpired", u"套餐已到期，线路可能都连不上了。"},
    {"planExhausted", u"套餐流量已用尽，线路可能都连不上了。"},
    {"nodeNotInSubscription", u"线路不在当前订阅里，刷新一次订阅再试。"},
    {"switchNodeFailed", u"切换线路失败：扩展响应异常。"},
    {"setModeFailed", u"切换分流模式失败：扩展响应异常。"},
    {"rulesNotApplied", u"规则已保存，但没能应用到当前连接。重新连接后生效。"},
    {"autoReconnectSuspended", u"已暂停自动重连：隧道在短时间内被系统反复中断。请手动重新连接。"},
    {"tunnelDroppedBySystem", u"上次连接被系统断开，这期间流量没有走代理。"},
    {"vpnPermissionDenied", u"你刚才拒绝了系统的 VPN 授权。请再点一次连接，在弹出的系统提示里选「允许」。"},
    {"vpnPrepareInProgress", u"上一次的授权还没完成，稍等一下再点连接。"},
    {"vpnPrepareFailed", u"系统的 VPN 授权界面没能打开。请重启一下 App 再试；如果还不行，去系统设置里检查是否有别的 VPN 应用占用。"},
    {"vpnServiceStartFailed", u"系统现在不允许启动 VPN 服务（常见于 App 在后台或被省电策略限制）。请把 App 切到前台，再点一次连接。"},
    {"vpnRevoked", u"VPN 权限被其他应用接管，这期间流量没有走代理。"},
    {"helperNotInstalled", u"连接服务还没有安装，请重新连接一次以完成安装。"},
    {"helperInstallCancelled", u"已取消安装连接服务，需要安装后才能连接。"},
    {"helperNoAnswer", u"连接服务没有响应，请稍后重试。"},
    {"helperUnverified", u"连接服务校验没有通过，请重新安装岫珀。"},
    {"helperServiceStopped", u"连接服务已停止，请重新连接。"},
    {"helperExitedUnexpectedly", u"连接服务意外退出，这期间流量没有走代理。"},
    {"coreMissing", u"内核文件缺失，请重新安装岫珀。"},
    {"localPortInUse", u"本地端口被占用，请关闭冲突的软件后再连接。"},
    {"proxyPolicyLocked", u"系统代理被策略锁定，无法开启快速模式。"},
    {"qrSingleNode", u"这是单条线路的二维码，请向服务商获取订阅二维码"},
    {"qrNotSubscription", u"这不是有效的订阅链接，请使用 HTTP 或 HTTPS 订阅二维码"},
    {"deepLinkUnrecognized", u"无法识别这个链接。"},
    {"deepLinkMissingParameter", u"链接缺少参数，请手动导入订阅地址。"},
    {"deepLinkBadUrl", u"链接里的订阅地址不可用。"},
    {"cancelled", u"操作没有完成，请稍后重试。"},
    {"platformCallFailed", u"操作没有完成，请稍后重试。"},
    {"unknown", u"操作没有完成，请稍后重试。"},
    {"connectTimeout", u"连接超时：等了 60 秒还没连上，已停止。请再试一次。"},
    {"otherVpnActive", u"检测到另一个 VPN 的虚拟网卡正在使用，岫珀没法同时连接。请先断开那个 VPN，再连接岫珀。"},
    {"coreKilled", u"连接服务的内核被其他程序结束了，已自动断开。请重新连接。"},
    {"tunCreateStuck", u"建虚拟网卡卡住了，可能有其他软件正在安装虚拟网卡驱动。请稍后再试；一直这样就重启电脑。"},
    {"coreCrashed", u"连接服务的内核意外退出了，已自动断开。请重新连接；一直这样请到诊断日志里看详情。"},
    {"tunAddressConflict", u"虚拟网卡要用的网段都被这台电脑上的其他网卡占了（多半是别的 VPN 或虚拟机软件）。请先断开或退出那些软件，再连接岫珀。"},
    {"coreRefused", u"连接服务拒绝启动。详情见诊断日志。"},
    {"tunnelConfigEmpty", u"配置没生成出来,请刷新订阅后再试"},
    {"vpnEstablishRefused", u"系统拒绝建立 VPN(授权被撤销,或有别的 VPN 正在占用)"},
    {"vpnPermissionMissing", u"系统没有授予 VPN 权限,请再点一次连接并选「允许」"},
    {"vpnPrepareNeeded", u"VPN 权限已被收回（多半是别的 VPN 应用接管了），自动重连不会替你弹出系统授权框。请点一次连接，在弹出的系统提示里选「允许」。"},
};

// No length is passed, so the text is read up to its terminating zero.
QString q(const char16_t* s) { return QString::fromUtf16(s); }

}  // namespace

TEST(FailureCode, EveryCodeHasItsNameOrdinalAndExactDefaultText) {
  // Both counts must hold before the loop, which uses one index for the table and the enum. A new
  // code needs a row at its own position and both numbers raised.
  ASSERT_EQ(std::size(kCodes), 72u);
  ASSERT_EQ(enumCount<FailureCode>(), 72u);
  for (std::size_t i = 0; i < std::size(kCodes); ++i) {
    SCOPED_TRACE(kCodes[i].name);
    // The index is turned straight into a code, so an enumerator inserted in the middle or moved
    // shifts the later rows and fails them by name.
    const auto code = static_cast<FailureCode>(i);
    EXPECT_EQ(enumText(code), QStringLiteral("FailureCode.") + QLatin1String(kCodes[i].name));
    // Reading takes the bare name while writing adds the type's prefix, so the two functions are
    // not plain inverses of each other.
    EXPECT_EQ(enumFromName<FailureCode>(QString::fromLatin1(kCodes[i].name)), code);
    // Compared as UTF-8 bytes so a full-width/ASCII punctuation slip shows plainly.
    EXPECT_EQ(DefaultUserFacingMessages::defaultMessage(code).toStdString(), q(kCodes[i].text).toStdString());
  }
}

TEST(FailureCode, RuleDomainPromptNamesTheExampleDomainTwice) {
  // The expected prompt is built from the constant, while the table above spells out
  // "example.com". Changing the constant therefore means updating the table row too.
  const QString domain = vantor::kRuleExampleDomain.toString();
  EXPECT_EQ(DefaultUserFacingMessages::defaultMessage(FailureCode::invalidRuleDomain),
            QStringLiteral("请输入网站域名，例如 ") + domain + QStringLiteral(" 或 *.") + domain);
}

TEST(VantorFailure, KeepsFieldsAndItsTypeThroughCloneAndRaise) {
  // The arguments are code, message and detail. The detail must not leak into what() even though
  // the message is empty.
  const VantorFailure plain(FailureCode::noNodes, QString(), QStringLiteral("d"));
  EXPECT_STREQ(plain.what(), "FailureCode.noNodes");  // an empty message names the code
  EXPECT_EQ(plain.detail(), QStringLiteral("d"));

  const KernelConfigException kce = KernelConfigException::selectedNodeNotFound(QStringLiteral("香港 (2)"));
  // The call goes through the base type on purpose: a clone that copied just the base part would
  // lose the derived type, and the three checks below would fail.
  const vantor::FailurePtr shared = static_cast<const VantorFailure&>(kce).clone();
  EXPECT_EQ(shared->typeName(), QStringLiteral("KernelConfigException"));
  EXPECT_NE(dynamic_cast<const KernelConfigException*>(shared.get()), nullptr);
  // A throw written once in the base class would throw the base type, and handlers for
  // KernelConfigException would miss it.
  EXPECT_THROW(shared->raise(), KernelConfigException);
}

TEST(KernelConfigException, FactoriesBuildTheirCodesAndMessages) {
  const auto malformed = KernelConfigException::malformedOutbounds(QStringLiteral("顶层不是数组"));
  EXPECT_EQ(malformed.code(), FailureCode::malformedOutbounds);
  // The given reason is joined to a fixed lead and replaces the advice of the code's default text.
  // It goes into the message, so the detail stays unset.
  EXPECT_EQ(malformed.message(), QStringLiteral("线路数据格式不对：顶层不是数组"));
  EXPECT_FALSE(malformed.detail().has_value());

  const auto empty = KernelConfigException::emptyOutbounds();
  EXPECT_EQ(empty.code(), FailureCode::emptyOutbounds);
  // With nothing specific to add, the message is the same text as the code's default in the table.
  EXPECT_EQ(empty.message(), QStringLiteral("没有可用线路，请先导入订阅或检查套餐是否已到期"));

  const auto notFound = KernelConfigException::selectedNodeNotFound(QStringLiteral("JP-1"));
  EXPECT_EQ(notFound.code(), FailureCode::selectedNodeNotFound);
  // The tag is quoted inside the message, so the user can tell which line is gone; the default
  // text for this code cannot name it.
  EXPECT_EQ(notFound.message(), QStringLiteral("线路「JP-1」已不在当前订阅里，请重新选择"));
}

TEST(DefaultUserFacingMessages, ErrorCleansAndMapsRawTexts) {
  struct Case {
    const char* why;
    QString raw;
    QString expected;
  };
  // Four of these replies repeat default texts from the table: generic, unreadable, badStatus and
  // network. The other three have no code with the same text, so they are reached by mapping a raw
  // message.
  const QString generic = QStringLiteral("操作没有完成，请稍后重试。");
  const QString revoked = QStringLiteral("当前订阅已失效，请向服务商获取新的订阅。");
  const QString notFound = QStringLiteral("找不到对应的服务。请检查地址，或联系服务商。");
  const QString unreachable = QStringLiteral("服务暂时无法访问，请稍后重试。");
  const QString unreadable = QStringLiteral("无法处理服务商返回的数据，请重试或联系服务商。");
  const QString badStatus = QStringLiteral("服务暂时没有正常响应，请稍后重试。");
  const QString network = QStringLiteral("网络连接出现问题。请检查网络后重试。");
  // Order decides the result. Lines opening with [debug] or 详情： are dropped, even when indented,
  // and nothing left gives the generic text. Statuses 401, 403 and 404 are tested next, so a
  // Chinese text with HTTP 401 still becomes the revoked reply. Other Chinese text just gets its
  // words replaced, which is why "节点 JSON 错误" escapes the JSON rule. The remaining patterns ignore
  // case, and unmatched text is returned trimmed. In the last case the leftover "\r" is removed by
  // trimming.
  const Case cases[] = {
      {"empty", QString(), generic},
      {"blanks and breaks", QStringLiteral(" \t\n\u3000\r\n "), generic},
      {"debug and detail lines dropped", QStringLiteral("[debug] x=1\n  详情：socket"), generic},
      {"403", QStringLiteral("HTTP 403 Forbidden"), revoked},
      {"401 underscore", QStringLiteral("status http_401"), revoked},
      {"status rule before Chinese rule", QStringLiteral("订阅拉取失败 HTTP 401"), revoked},
      {"404", QStringLiteral("got HTTP 404"), notFound},
      {"Chinese words replaced", QStringLiteral("  机场节点不可用，节点已过期  "),
       QStringLiteral("服务商线路不可用，线路已过期")},
      {"Chinese keeps English words", QStringLiteral("节点 JSON 错误"), QStringLiteral("线路 JSON 错误")},
      {"firewall", QStringLiteral("BlockedByFirewall"), unreachable},
      {"html page", QStringLiteral("<HTML><body>captcha</body>"), unreachable},
      {"json", QStringLiteral("Unexpected end of JSON input"), unreadable},
      {"goroutine", QStringLiteral("goroutine 1 [running]"), unreadable},
      {"status pattern", QStringLiteral("http-500"), badStatus},
      {"status pattern no separator", QStringLiteral("HTTP502 bad gateway"), badStatus},
      {"timed out", QStringLiteral("The request timed out."), network},
      {"apple wording", QStringLiteral("The operation couldn't be completed"), network},
      {"unmatched keeps case, trimmed", QStringLiteral("  Connection Refused By Peer \n"),
       QStringLiteral("Connection Refused By Peer")},
      {"kept lines rejoined", QStringLiteral("first\n[debug] x\nsecond"), QStringLiteral("first\nsecond")},
      {"carriage return is not a split", QStringLiteral("a\r\n[debug] b"), QStringLiteral("a")},
  };
  const DefaultUserFacingMessages messages;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(messages.error(c.raw), c.expected);
  }
}

TEST(DefaultUserFacingMessages, DescribeFallsBackToTheCodeText) {
  const DefaultUserFacingMessages messages;
  // Blanks count as no message. Passing them on to error() would give its generic sentence instead
  // of the one for noNetwork.
  EXPECT_EQ(messages.describe(VantorFailure(FailureCode::noNetwork, QStringLiteral("  \n "))),
            QStringLiteral("当前没有网络连接。"));
  EXPECT_EQ(messages.describe(VantorFailure(FailureCode::noNetwork, QString())), QStringLiteral("当前没有网络连接。"));
  // A non-empty message goes through the same mapping as error(), so the status wins over the
  // code's own text.
  EXPECT_EQ(messages.describe(VantorFailure(FailureCode::unknown, QStringLiteral("HTTP 404"))),
            QStringLiteral("找不到对应的服务。请检查地址，或联系服务商。"));
  // Even a code with a good default gives way to a readable message, here with 机场 replaced by 服务商.
  EXPECT_EQ(messages.describe(VantorFailure(FailureCode::kernelFatal, QStringLiteral("机场维护中"))),
            QStringLiteral("服务商维护中"));
}

TEST(DefaultUserFacingMessages, ContainsChineseIsTheUnifiedIdeographBlock) {
  // The character 一 is U+4E00, the first of the block, and U+9FFF below is its last code point, so
  // both ends are covered.
  EXPECT_TRUE(DefaultUserFacingMessages::containsChinese(QStringLiteral("a一")));
  EXPECT_TRUE(DefaultUserFacingMessages::containsChinese(QStringLiteral("\u9FFF")));
  // U+3400 belongs to an earlier ideograph extension and U+A000 lies one past the block.
  // Full-width punctuation does not count as Chinese either.
  EXPECT_FALSE(DefaultUserFacingMessages::containsChinese(QStringLiteral("\u3400 \uA000 ，。")));
  EXPECT_FALSE(DefaultUserFacingMessages::containsChinese(QString()));
}
