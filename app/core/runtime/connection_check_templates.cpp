/*
 * Turns a short result code such as net.dns into the finished row of a connection check: state,
 * priority, detail, advice and badge. The wording sits in two ordered lists, each built once on
 * first use, and a hash made from the template list gives row() its lookup by code. row() fetches
 * the template, and fill() replaces its {placeholders} with the caller's arguments unless the
 * caller brings finished text. The Windows texts are a separate list keyed by failure reason, read
 * through windowsText() and not consulted by row().
 */
#include "core/runtime/connection_check_rules.h"

#include <QRegularExpression>

namespace vantor {

namespace {

// Keys are failure reasons and values are complete sentences without placeholders, so they can be
// shown as they are. Several sentences are repeated word for word as advice in the pre.* templates
// below, for example helper_not_installed in pre.helperMissing and no_free_port in pre.noPort. The
// two copies are independent, so a change of wording has to be made in both places. policy_locked
// and policy_per_machine_and_locked deliberately carry the same text, because the way out is the
// same.
QList<QPair<QString, QString>> buildWindowsTexts() {
  return {
    {QStringLiteral("helper_not_installed"), QStringLiteral("虚拟网卡模式需要的后台服务还没装。请重新运行一次岫珀安装程序，或改用快速模式。")},
    {QStringLiteral("helper_service_stopped"), QStringLiteral("后台服务装了但没在运行。请重启一次电脑，或重新运行岫珀安装程序。")},
    {QStringLiteral("helper_too_old"), QStringLiteral("后台服务太旧了。请重新运行一次岫珀安装程序。")},
    {QStringLiteral("app_too_old"), QStringLiteral("岫珀比后台服务旧。请把岫珀更新到最新版。")},
    {QStringLiteral("helper_manual_fix"), QStringLiteral("后台服务需要人工处理一下，详情见诊断日志。")},
    {QStringLiteral("helper_timeout"), QStringLiteral("后台服务没在规定时间内答话。请等几秒再点一次；一直这样就重启电脑试试。")},
    {QStringLiteral("identity_pid_mismatch"), QStringLiteral("这条通道背后不是岫珀的后台服务，出于安全本次不继续。请重启电脑后再试。")},
    {QStringLiteral("identity_account"), QStringLiteral("后台服务不是以系统账户运行的，出于安全本次不继续。请重新运行一次岫珀安装程序。")},
    {QStringLiteral("identity_query_failed"), QStringLiteral("没法核对后台服务的身份（可能被安全软件挡住了），出于安全本次不继续。这不是「没装」，请把岫珀加入安全软件白名单后再试。")},
    {QStringLiteral("core_missing"), QStringLiteral("找不到内核程序，多半是装漏了。请重新运行一次岫珀安装程序。")},
    {QStringLiteral("no_free_port"), QStringLiteral("本机的端口都被别的软件占满了，快速模式开不了。关掉其它代理软件再试。")},
    {QStringLiteral("policy_per_machine"), QStringLiteral("管理员把代理设置锁成了「全机生效」。请用管理员身份运行岫珀，或者改用虚拟网卡模式。")},
    {QStringLiteral("policy_locked"), QStringLiteral("管理员锁住了代理设置。请改用虚拟网卡模式。")},
    {QStringLiteral("policy_per_machine_and_locked"), QStringLiteral("管理员锁住了代理设置。请改用虚拟网卡模式。")},
  };
}

// Each entry gives state, priority, title, advice and short text, in that order. The title becomes
// the row's detail and the short text its badge. Where a short text exists, it is the title
// without its leading "{name} · " or "已连接 · " part, so the two must be edited together. Passed and
// skipped entries carry no advice; failures and warnings do, except pre.lastFailure, whose row has
// advice only when the caller passes it to row().
QList<QPair<QString, CheckTemplate>> buildTemplates() {
  // Priorities come in bands by code group and state. Failures use 10 for net, 20 for pre, 30 for
  // sub, 40 for line and 50 for proxy; warnings use 60 for pre, 70 for sub and 80 for clock;
  // passed and skipped entries use 0. Every failure therefore has a lower number than every
  // warning, and a new entry should take its band's number to keep that. Placeholder meaning
  // depends on the entry: {n} counts the lines tried in line.allDown but days of clock error in
  // clock.severe.
  return {
    {QStringLiteral("net.none"), {CheckRowState::failed, 10, QStringLiteral("无网络"), QStringLiteral("当前没有可用网络，请检查 Wi‑Fi 或蜂窝数据后再连接。"), std::nullopt}},
    {QStringLiteral("net.denied"), {CheckRowState::failed, 10, QStringLiteral("没有联网权限"), QStringLiteral("系统禁止了岫珀联网：到系统设置的应用管理里，允许岫珀使用 WLAN 和移动数据。"), std::nullopt}},
    {QStringLiteral("net.portal"), {CheckRowState::failed, 10, QStringLiteral("需要网页登录"), QStringLiteral("这个网络要先登录：用浏览器打开任意网页，按提示登录后再连接。"), std::nullopt}},
    {QStringLiteral("net.ok"), {CheckRowState::passed, 0, QStringLiteral("正常"), std::nullopt, std::nullopt}},
    {QStringLiteral("net.blocked"), {CheckRowState::failed, 10, QStringLiteral("网络受限"), QStringLiteral("这个网络限制了上网（公司、学校网络常见），换个网络试试。"), std::nullopt}},
    {QStringLiteral("net.dns"), {CheckRowState::failed, 10, QStringLiteral("DNS 异常"), QStringLiteral("网络通了但域名解析失败：重启路由器或换个网络试试，也检查一下系统里有没有手动设置 DNS。"), std::nullopt}},
    {QStringLiteral("net.okIpOnly"), {CheckRowState::passed, 0, QStringLiteral("正常"), std::nullopt, std::nullopt}},
    {QStringLiteral("net.noInternet"), {CheckRowState::failed, 10, QStringLiteral("无法上网"), QStringLiteral("网络连上了但上不了网：重启路由器或换个网络试试。"), std::nullopt}},
    {QStringLiteral("net.inferred"), {CheckRowState::passed, 0, QStringLiteral("正常"), std::nullopt, std::nullopt}},
    {QStringLiteral("sub.none"), {CheckRowState::failed, 30, QStringLiteral("尚未添加"), QStringLiteral("先在「订阅」页添加一份订阅。"), std::nullopt}},
    {QStringLiteral("sub.noLines"), {CheckRowState::failed, 30, QStringLiteral("没有可用线路"), QStringLiteral("订阅里没有可用线路，多半是套餐到期。"), std::nullopt}},
    {QStringLiteral("sub.revoked"), {CheckRowState::failed, 30, QStringLiteral("订阅已失效"), QStringLiteral("当前订阅已失效，请向服务商获取新的订阅。"), std::nullopt}},
    {QStringLiteral("sub.notFound"), {CheckRowState::failed, 30, QStringLiteral("订阅地址不存在"), QStringLiteral("找不到对应的服务。请检查地址，或联系服务商。"), std::nullopt}},
    {QStringLiteral("sub.empty"), {CheckRowState::failed, 30, QStringLiteral("订阅内容为空"), QStringLiteral("订阅内容为空，可能是套餐已到期或地址填错了"), std::nullopt}},
    {QStringLiteral("sub.html"), {CheckRowState::failed, 30, QStringLiteral("拿到的不是订阅"), QStringLiteral("返回的是网页而不是订阅内容，请换个网络再试"), std::nullopt}},
    {QStringLiteral("sub.expired"), {CheckRowState::failed, 30, QStringLiteral("套餐已到期"), QStringLiteral("套餐已到期，线路可能都连不上了。续费后到「订阅」页刷新一次。"), std::nullopt}},
    {QStringLiteral("sub.exhausted"), {CheckRowState::failed, 30, QStringLiteral("流量已用尽"), QStringLiteral("套餐流量已用尽，线路可能都连不上了。续费或等流量重置后再连。"), std::nullopt}},
    {QStringLiteral("sub.maybeExpired"), {CheckRowState::warning, 70, QStringLiteral("套餐可能已到期"), QStringLiteral("上次拿到的信息显示套餐已到期；如果已经续费，到「订阅」页刷新一次。"), std::nullopt}},
    {QStringLiteral("sub.maybeExhausted"), {CheckRowState::warning, 70, QStringLiteral("流量可能已用尽"), QStringLiteral("上次拿到的信息显示流量已用尽；如果已经续费，到「订阅」页刷新一次。"), std::nullopt}},
    {QStringLiteral("sub.certDate"), {CheckRowState::warning, 70, QStringLiteral("更新失败，已保留上次信息"), QStringLiteral("设备时间不准，订阅服务器的证书校验没通过：到系统设置里打开「自动设置时间」。"), std::nullopt}},
    {QStringLiteral("sub.insecure"), {CheckRowState::warning, 70, QStringLiteral("更新失败，已保留上次信息"), QStringLiteral("订阅地址是 http 明文，请向服务商索取 https 地址"), std::nullopt}},
    {QStringLiteral("sub.fetchFailed"), {CheckRowState::warning, 70, QStringLiteral("更新失败，已保留上次信息"), QStringLiteral("暂时连不上订阅服务器，已有线路照常能用；稍后到「订阅」页再刷新一次。"), std::nullopt}},
    {QStringLiteral("sub.low"), {CheckRowState::warning, 70, QStringLiteral("流量不足 · 剩余 {gb} GB"), QStringLiteral("套餐流量快用完了（剩余 {gb} GB），留意续费。"), std::nullopt}},
    {QStringLiteral("sub.expiring"), {CheckRowState::warning, 70, QStringLiteral("即将到期 · {date}"), QStringLiteral("套餐 {date} 到期，留意续费。"), std::nullopt}},
    {QStringLiteral("sub.ok"), {CheckRowState::passed, 0, QStringLiteral("正常 · 流量信息未提供"), std::nullopt, std::nullopt}},
    {QStringLiteral("line.none"), {CheckRowState::failed, 40, QStringLiteral("尚未选择"), QStringLiteral("先在「连接」页选一条线路。"), std::nullopt}},
    {QStringLiteral("line.gone"), {CheckRowState::failed, 40, QStringLiteral("线路已不在订阅里"), QStringLiteral("线路不在当前订阅里，刷新一次订阅再试。"), std::nullopt}},
    {QStringLiteral("line.busy"), {CheckRowState::skipped, 0, QStringLiteral("连接中…"), std::nullopt, std::nullopt}},
    {QStringLiteral("line.skipNet"), {CheckRowState::skipped, 0, QStringLiteral("先解决网络问题"), std::nullopt, std::nullopt}},
    {QStringLiteral("line.ok"), {CheckRowState::passed, 0, QStringLiteral("{name} · {ms} ms"), std::nullopt, QStringLiteral("{ms} ms")}},
    {QStringLiteral("line.downAltOk"), {CheckRowState::failed, 40, QStringLiteral("{name} · 超时"), QStringLiteral("当前线路连不上，换条线路试试，比如「{alt}」。"), QStringLiteral("超时")}},
    {QStringLiteral("line.allDown"), {CheckRowState::failed, 40, QStringLiteral("{name} · 超时"), QStringLiteral("试了 {n} 条线路都连不上：可能是当前网络限制了代理，换个网络试试；还不行请联系服务商。"), QStringLiteral("超时")}},
    {QStringLiteral("line.down"), {CheckRowState::failed, 40, QStringLiteral("{name} · 超时"), QStringLiteral("当前线路连不上，换条线路试试。"), QStringLiteral("超时")}},
    {QStringLiteral("line.testFailed"), {CheckRowState::failed, 40, QStringLiteral("测速失败"), QStringLiteral("这次没能测速，稍后再检查一次。"), std::nullopt}},
    {QStringLiteral("clock.severe"), {CheckRowState::warning, 80, QStringLiteral("{name} · {ms} ms · 设备时间不准"), QStringLiteral("设备时间和标准时间差了约 {n} 天，订阅更新等会失败：到系统设置里打开「自动设置时间」。"), QStringLiteral("{ms} ms · 设备时间不准")}},
    {QStringLiteral("clock.certDate"), {CheckRowState::warning, 80, QStringLiteral("{name} · {ms} ms · 设备时间不准"), QStringLiteral("设备时间不准，订阅更新等会失败：到系统设置里打开「自动设置时间」。"), QStringLiteral("{ms} ms · 设备时间不准")}},
    {QStringLiteral("proxy.ok"), {CheckRowState::passed, 0, QStringLiteral("已连接 · 可访问"), std::nullopt, QStringLiteral("可访问")}},
    {QStringLiteral("proxy.overseasDown"), {CheckRowState::failed, 50, QStringLiteral("已连接 · 海外无法访问"), QStringLiteral("国内网站正常、国外打不开：当前线路可能有问题，换条线路试试。"), QStringLiteral("海外无法访问")}},
    {QStringLiteral("proxy.domesticDown"), {CheckRowState::failed, 50, QStringLiteral("已连接 · 国内无法访问"), QStringLiteral("国外网站正常、国内打不开：断开后重新连接一次试试。"), QStringLiteral("国内无法访问")}},
    {QStringLiteral("proxy.timeout"), {CheckRowState::failed, 50, QStringLiteral("已连接 · 超时"), QStringLiteral("访问很慢：换条线路试试。"), QStringLiteral("超时")}},
    {QStringLiteral("proxy.down"), {CheckRowState::failed, 50, QStringLiteral("已连接 · 无法访问"), QStringLiteral("已连接但上不了网：断开后重新连接一次；还不行就换条线路。"), QStringLiteral("无法访问")}},
    {QStringLiteral("proxy.sysproxyStolen"), {CheckRowState::failed, 50, QStringLiteral("已连接 · 系统代理被改"), QStringLiteral("系统代理被别的软件改掉了：退出 {name} 后断开重连。"), QStringLiteral("系统代理被改")}},
    {QStringLiteral("proxy.busy"), {CheckRowState::skipped, 0, QStringLiteral("连接中…"), std::nullopt, std::nullopt}},
    {QStringLiteral("pre.vpnDenied"), {CheckRowState::failed, 20, QStringLiteral("没有 VPN 权限"), QStringLiteral("你刚才拒绝了系统的 VPN 授权。请再点一次连接，在弹出的系统提示里选「允许」。"), std::nullopt}},
    {QStringLiteral("pre.otherVpn"), {CheckRowState::warning, 60, QStringLiteral("另一个 VPN 在用"), QStringLiteral("手机上开着别的 VPN，连接岫珀时它会被断开；如果连不上，先在那个 App 里断开它。"), std::nullopt}},
    {QStringLiteral("pre.revoked"), {CheckRowState::warning, 60, QStringLiteral("被别的 VPN 接管过"), QStringLiteral("VPN 权限被其他应用接管，这期间流量没有走代理。再点一次连接即可。"), std::nullopt}},
    {QStringLiteral("pre.firstConsent"), {CheckRowState::passed, 0, QStringLiteral("可以连接 · 首次需授权"), std::nullopt, std::nullopt}},
    {QStringLiteral("pre.helperMissing"), {CheckRowState::failed, 20, QStringLiteral("连接服务未安装"), QStringLiteral("虚拟网卡模式需要的后台服务还没装。请重新运行一次岫珀安装程序，或改用快速模式。"), std::nullopt}},
    {QStringLiteral("pre.helperStopped"), {CheckRowState::failed, 20, QStringLiteral("连接服务没在运行"), QStringLiteral("后台服务装了但没在运行。请重启一次电脑，或重新运行岫珀安装程序。"), std::nullopt}},
    {QStringLiteral("pre.helperOld"), {CheckRowState::failed, 20, QStringLiteral("连接服务版本太旧"), QStringLiteral("后台服务太旧了。请重新运行一次岫珀安装程序。"), std::nullopt}},
    {QStringLiteral("pre.appOld"), {CheckRowState::failed, 20, QStringLiteral("岫珀版本太旧"), QStringLiteral("岫珀比后台服务旧。请把岫珀更新到最新版。"), std::nullopt}},
    {QStringLiteral("pre.helperUnverified"), {CheckRowState::failed, 20, QStringLiteral("连接服务校验没通过"), QStringLiteral("这条通道背后不是岫珀的后台服务，出于安全本次不继续。请重启电脑后再试。"), std::nullopt}},
    {QStringLiteral("pre.helperNoAnswer"), {CheckRowState::warning, 60, QStringLiteral("连接服务没响应"), QStringLiteral("后台服务没在规定时间内答话。请等几秒再点一次；一直这样就重启电脑试试。"), std::nullopt}},
    {QStringLiteral("pre.coreMissing"), {CheckRowState::failed, 20, QStringLiteral("内核文件缺失"), QStringLiteral("找不到内核程序，多半是装漏了。请重新运行一次岫珀安装程序。"), std::nullopt}},
    {QStringLiteral("pre.policyLocked"), {CheckRowState::failed, 20, QStringLiteral("系统代理被锁定"), QStringLiteral("管理员锁住了代理设置。请改用虚拟网卡模式。"), std::nullopt}},
    {QStringLiteral("pre.noPort"), {CheckRowState::failed, 20, QStringLiteral("本机端口被占满"), QStringLiteral("本机的端口都被别的软件占满了，快速模式开不了。关掉其它代理软件再试。"), std::nullopt}},
    {QStringLiteral("pre.conflict"), {CheckRowState::warning, 60, QStringLiteral("检测到 {name}"), QStringLiteral("电脑上开着 {name}，两个代理软件会互相抢网络：先退出它（任务管理器里也结束它的后台进程）再连接。"), std::nullopt}},
    {QStringLiteral("pre.foreignProxy"), {CheckRowState::warning, 60, QStringLiteral("系统代理被其他软件占用"), QStringLiteral("系统代理正被其他软件使用：退出其他代理软件后再连接。"), std::nullopt}},
    {QStringLiteral("pre.otherTunnel"), {CheckRowState::failed, 20, QStringLiteral("另一个 VPN 在用"), QStringLiteral("检测到另一个 VPN 的虚拟网卡正在使用，岫珀没法同时连接。请先断开那个 VPN，再连接岫珀。"), std::nullopt}},
    {QStringLiteral("pre.otherTunnelQuick"), {CheckRowState::warning, 60, QStringLiteral("另一个 VPN 在用"), QStringLiteral("电脑上开着别的 VPN，连接岫珀时会互相抢网络；如果连不上，先在那个软件里断开它。"), std::nullopt}},
    {QStringLiteral("pre.deadProxy"), {CheckRowState::warning, 60, QStringLiteral("系统代理指向的程序没在运行"), QStringLiteral("系统代理指向一个已经不在运行的程序，浏览器会打不开网页：到系统设置里关闭代理。"), std::nullopt}},
    {QStringLiteral("pre.forwarding"), {CheckRowState::warning, 60, QStringLiteral("网络共享已打开"), QStringLiteral("这台电脑开着移动热点或网络共享（网卡开了转发），虚拟网卡模式下可能流量绕圈、网速变慢甚至断网：不用的话先在系统设置里关掉移动热点 / 网络共享再连接。"), std::nullopt}},
    {QStringLiteral("pre.quarantined"), {CheckRowState::failed, 20, QStringLiteral("连接服务被系统拦下"), QStringLiteral("系统拦下了连接服务：安装包带着「来路不明」的隔离标记。请重新下载岫珀后再试。"), std::nullopt}},
    {QStringLiteral("pre.installFailed"), {CheckRowState::failed, 20, QStringLiteral("连接服务没装上"), QStringLiteral("连接服务还没有安装，请重新连接一次以完成安装。"), std::nullopt}},
    {QStringLiteral("pre.helperInstall"), {CheckRowState::passed, 0, QStringLiteral("可以连接 · 首次需安装连接服务"), std::nullopt, std::nullopt}},
    {QStringLiteral("pre.lastFailure"), {CheckRowState::warning, 60, QStringLiteral("可以连接 · 上次失败"), std::nullopt, std::nullopt}},
    {QStringLiteral("pre.ready"), {CheckRowState::passed, 0, QStringLiteral("可以连接"), std::nullopt, std::nullopt}},
    {QStringLiteral("pre.vpnConfigDenied"), {CheckRowState::failed, 20, QStringLiteral("无法添加 VPN 配置"), QStringLiteral("系统不允许添加 VPN 配置：检查「屏幕使用时间 → 内容和隐私访问限制」，或设备上的管理描述文件。"), std::nullopt}},
    {QStringLiteral("pre.firstConfig"), {CheckRowState::passed, 0, QStringLiteral("可以连接 · 首次需添加 VPN 配置"), std::nullopt, std::nullopt}},
    {QStringLiteral("pre.busy"), {CheckRowState::skipped, 0, QStringLiteral("连接中…"), std::nullopt, std::nullopt}},
    {QStringLiteral("check.timeout"), {CheckRowState::skipped, 0, QStringLiteral("超时"), std::nullopt, std::nullopt}},
  };
}

// Index over templates() for row(), which would otherwise scan the whole list for each row. It
// holds copies of the entries, so the list built by buildTemplates() stays the one place to edit.
const QHash<QString, CheckTemplate>& templatesByCode() {
  // A function-local static is initialised on the first call, and the language makes that safe
  // when several threads arrive together. templates() must not call back into this function, since
  // re-entering a static's initialisation is undefined.
  static const QHash<QString, CheckTemplate> byCode = [] {
    QHash<QString, CheckTemplate> out;
    // insert() replaces an existing key, so if a code were listed twice, lookups would get the
    // last entry while the ordered list still showed both. Codes have to stay unique.
    for (const auto& [code, t] : ConnectionCheckRules::templates()) out.insert(code, t);
    return out;
  }();
  return byCode;
}

}  // namespace

// Hands out the list itself, in the order it was written. The reference stays valid for the rest
// of the program because the list is a static that is never modified.
const QList<QPair<QString, QString>>& ConnectionCheckRules::windowsTexts() {
  static const QList<QPair<QString, QString>> texts = buildWindowsTexts();
  return texts;
}

// Scans the list from the front, so the first match would win if a key were repeated. The list is
// short enough that no hash is kept for it.
std::optional<QString> ConnectionCheckRules::windowsText(const QString& key) {
  for (const auto& [k, text] : windowsTexts()) {
    if (k == key) return text;
  }
  // An unknown key is an ordinary result here and yields nullopt, so the caller must have a
  // fallback. That differs from row(), which throws on an unknown code.
  return std::nullopt;
}

// Keeps the entries in their written order, which the hash used for lookups does not preserve.
const QList<QPair<QString, CheckTemplate>>& ConnectionCheckRules::templates() {
  static const QList<QPair<QString, CheckTemplate>> table = buildTemplates();
  return table;
}

// Copies the pattern from left to right, swapping each {word} for the text of the argument with
// that name. With name "HK" and ms "85", "{name} · {ms} ms" becomes "HK · 85 ms". Inserted values
// are not scanned again, so a line whose own name contains "{ms}" is shown unchanged.
QString ConnectionCheckRules::fill(const QString& pattern, const CheckArgs& args) {
  // Compiled once and shared by all calls. The capture group holds the name without its braces,
  // which is the key looked up in args. Empty braces do not match and stay as plain text.
  static const QRegularExpression placeholder(QStringLiteral("\\{(\\w+)\\}"));
  QString out;
  // Index in the pattern just past the last placeholder handled; everything before it is already
  // in the output.
  qsizetype at = 0;
  auto matches = placeholder.globalMatch(pattern);
  while (matches.hasNext()) {
    const QRegularExpressionMatch m = matches.next();
    // Literal text between the previous placeholder and this one. In "{name} · {ms} ms" the first
    // match ends at 6 and the second starts at 9, so this copies the three characters " · ".
    out += QStringView(pattern).mid(at, m.capturedStart() - at);
    const auto value = args.constFind(m.captured(1));
    // A placeholder without an argument is kept with its braces, so a forgotten argument shows up
    // in the text as "{ms}" and raises no error.
    out += value != args.cend() ? value->text : m.captured(0);
    at = m.capturedEnd();
  }
  // Adds what follows the last placeholder. A pattern without placeholders never enters the loop,
  // leaves the index at 0 and is copied whole here.
  out += QStringView(pattern).mid(at);
  return out;
}

// Builds a row from the template for the code. State, priority and badge come from the template
// whatever the caller passes; only detail and advice can be replaced. For line.allDown with name
// "HK" and n "3", the row is failed with priority 40, detail "HK · 超时", badge "超时" and advice that
// mentions 3 lines.
CheckRow ConnectionCheckRules::row(const QString& code, const CheckArgs& args, const std::optional<QString>& advice,
                                   const std::optional<QString>& detail) {
  const auto& byCode = templatesByCode();
  const auto it = byCode.constFind(code);
  if (it == byCode.cend()) {
    // An unknown code is treated as a programming error, not a check result, so a code must be
    // added to the template table before any caller uses it.
    throw CheckArgumentError(QStringLiteral("code"), QStringLiteral("没有这个连接检查码"), code);
  }
  const CheckTemplate& t = *it;
  CheckRow row;
  row.state = t.state;
  row.priority = t.priority;
  row.code = code;
  // A detail from the caller is taken literally and does not go through fill(), so any
  // placeholders in it would remain visible.
  row.detail = detail ? *detail : fill(t.title, args);
  // The test is for presence, not content: an empty string passed as advice still replaces the
  // template's advice. If neither side supplies any, the row's advice is left at its default.
  if (advice) {
    row.advice = advice;
  } else if (t.advice) {
    row.advice = fill(*t.advice, args);
  }
  // Filled from the template even when the caller replaced the detail, so such a detail should
  // still agree with the badge.
  if (t.shortText) row.badge = fill(*t.shortText, args);
  return row;
}

// Names the program that the fixed advice of pre.otherTunnelQuick leaves unnamed. The name is
// joined in directly, in two places, without fill(), so braces in it are harmless. It should not
// be empty, or the sentence would show empty quotation marks.
QString ConnectionCheckRules::windowsOtherVpnQuick(const QString& programName) {
  return QStringLiteral("电脑上开着「") + programName +
         QStringLiteral("」的虚拟网卡，快速模式的流量也会被它接走，可能变慢或连不上：如果连不上，先在 ") + programName +
         QStringLiteral(" 里断开它。");
}

}  // namespace vantor
