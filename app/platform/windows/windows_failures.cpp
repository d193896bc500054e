/*
 * Turns the string codes of the background service, the core and the proxy setup into a
 * FailureCode and a text for the user. Constant row arrays are copied into hash tables on first
 * use, one for codes, one for texts and one for application names. failure() looks a code up in
 * the first two independently, so a code may have a text without a FailureCode of its own, or the
 * reverse. Where no text is mapped, message() falls back to the host's own message, then to the
 * bare code, then to a general sentence. A refusal by the core takes a separate path that cleans
 * up and wraps the host's text.
 */
#include "platform/windows/windows_failures.h"

#include <QHash>
#include <QStringView>

#include <string_view>

namespace vantor {

namespace {

// Both row types hold views of string literals, which live as long as the program, so the arrays
// can be constexpr and own nothing.
struct CodeRow {
  std::u16string_view code;
  FailureCode failure;
};
// Serves the failure texts and the application names alike; textTable() reads both.
struct MessageRow {
  std::u16string_view key;
  std::u16string_view text;
};

// One row per line, as the fixture of the tests has them.
// clang-format off
constexpr CodeRow kCodes[] = {
    {u"helper_not_installed", FailureCode::helperNotInstalled},
    {u"helper_too_old", FailureCode::helperNotInstalled},
    {u"app_too_old", FailureCode::helperNotInstalled},
    {u"helper_manual_fix", FailureCode::helperNotInstalled},
    {u"unknown_cmd", FailureCode::helperNotInstalled},
    {u"proto_mismatch", FailureCode::helperNotInstalled},
    {u"reply_unparsable", FailureCode::helperNotInstalled},
    {u"reply_too_large", FailureCode::helperNotInstalled},
    {u"helper_unknown_action", FailureCode::helperNotInstalled},
    {u"helper_unreachable", FailureCode::helperNotInstalled},
    {u"helper_service_stopped", FailureCode::helperServiceStopped},
    {u"helper_not_running", FailureCode::helperServiceStopped},
    {u"busy", FailureCode::helperNoAnswer},
    {u"shutting_down", FailureCode::helperNoAnswer},
    {u"helper_busy_wait", FailureCode::helperNoAnswer},
    {u"helper_timeout", FailureCode::helperNoAnswer},
    {u"helper_io", FailureCode::helperNoAnswer},
    {u"first_write_too_slow", FailureCode::helperNoAnswer},
    {u"pipe_error", FailureCode::helperNoAnswer},
    {u"helper_busy", FailureCode::helperNoAnswer},
    {u"pipe_denied", FailureCode::helperNoAnswer},
    {u"helper_unprobed", FailureCode::helperNoAnswer},
    {u"helper_unhealthy", FailureCode::helperNoAnswer},
    {u"helper_ok_but_dial_failed", FailureCode::helperNoAnswer},
    {u"helper_no_answer", FailureCode::helperNoAnswer},
    {u"helper_error", FailureCode::helperNoAnswer},
    {u"identity_query_failed", FailureCode::helperNoAnswer},
    {u"identity_unknown", FailureCode::helperNoAnswer},
    {u"app_quitting", FailureCode::cancelled},
    {u"identity_pid_mismatch", FailureCode::helperUnverified},
    {u"identity_account", FailureCode::helperUnverified},
    {u"identity_service_stopped", FailureCode::helperUnverified},
    {u"helper_untrusted", FailureCode::helperUnverified},
    {u"internal", FailureCode::platformCallFailed},
    {u"bad_request", FailureCode::platformCallFailed},
    {u"too_large", FailureCode::platformCallFailed},
    {u"channel_not_wired", FailureCode::platformCallFailed},
    {u"channel_error", FailureCode::platformCallFailed},
    {u"bad_reply", FailureCode::platformCallFailed},
    {u"gui_encode_failed", FailureCode::platformCallFailed},
    {u"request_too_large", FailureCode::platformCallFailed},
    {u"impossible_unreachable", FailureCode::platformCallFailed},
    {u"launch_no_exe_dir", FailureCode::platformCallFailed},
    {u"launch_bad_exe_name", FailureCode::platformCallFailed},
    {u"launch_no_config", FailureCode::platformCallFailed},
    {u"launch_bad_port", FailureCode::platformCallFailed},
    {u"core_missing", FailureCode::coreMissing},
    {u"core_port_in_use", FailureCode::localPortInUse},
    {u"port_taken_by_other", FailureCode::localPortInUse},
    {u"no_free_port", FailureCode::localPortInUse},
    {u"policy_per_machine", FailureCode::proxyPolicyLocked},
    {u"policy_locked", FailureCode::proxyPolicyLocked},
    {u"policy_per_machine_and_locked", FailureCode::proxyPolicyLocked},
    {u"verify_not_enabled", FailureCode::proxyPolicyLocked},
    {u"core_refused", FailureCode::coreRefused},
    {u"core_killed", FailureCode::coreKilled},
    {u"tun_create_stuck", FailureCode::tunCreateStuck},
    {u"core_crashed", FailureCode::coreCrashed},
    {u"tun_address_conflict", FailureCode::tunAddressConflict},
};

// A row here wins over whatever message the host sent with the code. Codes without a row let the
// host's message through: "channel_error" and "bad_reply" have a FailureCode above but no text
// here, and "core_refused" is left out because message() builds its text. Conversely
// "wininet_failed" has a text but no FailureCode row, so failure() reports it as
// tunnelStartFailed.
constexpr MessageRow kMessages[] = {
    {u"busy", u"后台服务正在忙，请等几秒再点一次。"},
    {u"shutting_down", u"后台服务正在收尾，请等几秒再点一次。"},
    {u"canceled", u"已断开。"},
    {u"not_running", u"当前没有在连接。"},
    {u"unauthorized", u"请用你现在登录的这个 Windows 用户来运行岫珀。"},
    {u"foreign_owner", u"这条连接正被这台电脑上的另一个登录用户使用，请让对方先断开。"},
    {u"core_killed", u"连接服务的内核被其他程序结束了，已自动断开。请重新连接。"},
    {u"tun_create_stuck", u"建虚拟网卡卡住了，可能有其他软件正在安装虚拟网卡驱动。请稍后再试；一直这样就重启电脑。"},
    {u"core_crashed", u"连接服务的内核意外退出了，已自动断开。请重新连接；一直这样请到诊断日志里看详情。"},
    {u"tun_address_conflict", u"虚拟网卡要用的网段都被这台电脑上的其他网卡占了（多半是别的 VPN 或虚拟机软件）。请先断开或退出那些软件，再连接岫珀。"},
    {u"internal", u"后台服务出了个没预料到的问题，详情见诊断日志。"},
    {u"bad_request", u"岫珀内部出了点问题（请求格式不对），详情见诊断日志。"},
    {u"too_large", u"要发给后台服务的配置太大了，详情见诊断日志。"},
    {u"request_too_large", u"要发给后台服务的配置太大了，详情见诊断日志。"},
    {u"unknown_cmd", u"后台服务的版本和岫珀对不上。请重新运行一次岫珀安装程序。"},
    {u"proto_mismatch", u"后台服务的版本和岫珀对不上。请重新运行一次岫珀安装程序。"},
    {u"helper_not_installed", u"虚拟网卡模式需要的后台服务还没装。请重新运行一次岫珀安装程序，或改用快速模式。"},
    {u"helper_service_stopped", u"后台服务装了但没在运行。请重启一次电脑，或重新运行岫珀安装程序。"},
    {u"helper_busy_wait", u"后台服务正在忙，请等几秒再点一次。"},
    {u"helper_too_old", u"后台服务太旧了。请重新运行一次岫珀安装程序。"},
    {u"app_too_old", u"岫珀比后台服务旧。请把岫珀更新到最新版。"},
    {u"helper_manual_fix", u"后台服务需要人工处理一下，详情见诊断日志。"},
    {u"helper_timeout", u"后台服务没在规定时间内答话。请等几秒再点一次；一直这样就重启电脑试试。"},
    {u"helper_io", u"和后台服务的通道断了。请等几秒再点一次。"},
    {u"reply_unparsable", u"后台服务的回复看不懂，多半是版本对不上。请重新运行一次岫珀安装程序。"},
    {u"first_write_too_slow", u"和后台服务的通道很慢，这次没发出去。请再点一次。"},
    {u"channel_not_wired", u"岫珀内部出了点问题（通道没接上），详情见诊断日志。"},
    {u"pipe_error", u"连不上后台服务。请等几秒再点一次。"},
    {u"helper_busy", u"后台服务正在忙（多半在处理上一次的断开），请等几秒再点一次。"},
    {u"pipe_denied", u"后台服务拒绝了岫珀的连接（多半是权限不够，或被安全软件挡住了）。这不是「没装」，不用重装；请把岫珀加入安全软件白名单，或重启电脑后再试。"},
    {u"helper_unprobed", u"连不上后台服务，这次也没能查清它是没装还是停着。请等几秒再点一次；一直这样就重启电脑后再试。"},
    {u"helper_unhealthy", u"后台服务没有正常响应。请重启电脑后再试；还不行就重新运行一次岫珀安装程序。"},
    {u"helper_ok_but_dial_failed", u"后台服务在运行，但这次没连上它。请等几秒再点一次；一直这样就重启电脑后再试。"},
    {u"helper_not_running", u"后台服务没有在运行，现在没有连接。"},
    {u"helper_unreachable", u"连不上后台服务（它没有安装，或者没有在运行）。请用管理员身份重新运行一次岫珀安装程序。"},
    {u"helper_no_answer", u"后台服务没有答话（可能正在处理上一次的断开）。请等几秒再点一次连接。"},
    {u"helper_untrusted", u"后台服务通信入口背后的程序身份核对没通过，出于安全本次不继续。请重启电脑后再试；一直这样请到诊断日志里看详情。"},
    {u"helper_error", u"后台服务报告了一个错误，详情见诊断日志。"},
    {u"helper_unknown_action", u"后台服务需要人工处理一下，详情见诊断日志。"},
    {u"app_quitting", u"岫珀正在退出，这次操作没有执行。"},
    {u"gui_encode_failed", u"岫珀内部出了点问题（指令没能发出去），详情见诊断日志。"},
    {u"impossible_unreachable", u"后台服务出了个没预料到的问题，详情见诊断日志。"},
    {u"reply_too_large", u"后台服务的回复看不懂，多半是版本对不上。请重新运行一次岫珀安装程序。"},
    {u"identity_pid_mismatch", u"这条通道背后不是岫珀的后台服务，出于安全本次不继续。请重启电脑后再试。"},
    {u"identity_account", u"后台服务不是以系统账户运行的，出于安全本次不继续。请重新运行一次岫珀安装程序。"},
    {u"identity_query_failed", u"没法核对后台服务的身份（可能被安全软件挡住了），出于安全本次不继续。这不是「没装」，请把岫珀加入安全软件白名单后再试。"},
    {u"identity_service_stopped", u"后台服务没有在运行，它的通信入口却被别的程序占着，出于安全本次不继续。请重启电脑后再试；还不行就重新运行一次岫珀安装程序。"},
    {u"identity_unknown", u"没法确认通信入口背后是不是岫珀的后台服务，出于安全本次不继续。请等几秒再点一次连接；一直这样就重启电脑后再试。"},
    {u"already_on", u"快速模式已经开着了。"},
    {u"not_on", u"快速模式本来就没开。"},
    {u"no_free_port", u"本机的端口都被别的软件占满了，快速模式开不了。关掉其它代理软件再试。"},
    {u"write_config_failed", u"配置写不进去（硬盘满了或被安全软件拦了）。"},
    {u"paths_failed", u"找不到岫珀的数据目录。请重新运行一次岫珀安装程序。"},
    {u"config_bad_json", u"配置格式不对，详情见诊断日志。"},
    {u"config_not_object", u"配置格式不对，详情见诊断日志。"},
    {u"config_too_deep", u"配置格式不对，详情见诊断日志。"},
    {u"config_dup_key", u"配置格式不对，详情见诊断日志。"},
    {u"config_empty", u"配置是空的，多半是还没拿到线路。请先刷新订阅再连接。"},
    {u"config_too_large", u"配置太大了，详情见诊断日志。"},
    {u"config_bad_port", u"端口不合法，详情见诊断日志。"},
    {u"core_missing", u"找不到内核程序，多半是装漏了。请重新运行一次岫珀安装程序。"},
    {u"core_spawn_failed", u"内核起不来，多半被安全软件拦了。请把岫珀的安装目录加入安全软件白名单。"},
    {u"core_port_in_use", u"本机端口被别的代理软件占了。关掉它，或者稍等几秒再点一次。"},
    {u"port_taken_by_other", u"本机端口被别的代理软件占了。关掉它，或者稍等几秒再点一次。"},
    {u"core_stop_channel_denied", u"内核的停止通道建不出来（权限不够）。不影响使用，关掉时会直接结束进程。"},
    {u"core_config_rejected", u"内核不认这份配置。请刷新一次订阅再试。"},
    {u"core_exited_early", u"内核刚起来就退了，多半被安全软件拦了，详情见诊断日志。"},
    {u"core_needs_auth", u"内核要求校验口令，但没拿到，详情见诊断日志。"},
    {u"core_probe_timeout", u"内核起来了但迟迟没开始工作，详情见诊断日志。"},
    {u"launch_no_exe_dir", u"快速模式没能启动内核（岫珀内部问题），详情见诊断日志。"},
    {u"launch_bad_exe_name", u"快速模式没能启动内核（岫珀内部问题），详情见诊断日志。"},
    {u"launch_no_config", u"快速模式没能启动内核（岫珀内部问题），详情见诊断日志。"},
    {u"launch_bad_port", u"快速模式没能启动内核（岫珀内部问题），详情见诊断日志。"},
    {u"bad_port", u"端口不合法，详情见诊断日志。"},
    {u"backup_write_failed", u"你原来的代理设置存不下来，为免还不回去，这次不改系统代理。"},
    {u"wininet_failed", u"改系统代理失败。请重启一次岫珀；还不行就重启电脑。"},
    {u"verify_not_enabled", u"系统代理设了但没生效，多半被组策略锁住了。请改用虚拟网卡模式。"},
    {u"verify_wrong_server", u"系统代理刚被别的软件改掉，这次没连上。请再点一次连接。"},
    {u"verify_pac_still_there", u"系统代理设置刚被别的软件改掉（它挂了一份自动配置脚本），这次没连上。请再点一次连接。"},
    {u"restore_failed", u"系统代理没能还原干净。下次打开岫珀会自动接着还；现在上不了网的话，请到「设置 → 网络和 Internet → 代理」里手动关掉代理。"},
    {u"policy_per_machine", u"管理员把代理设置锁成了「全机生效」。请用管理员身份运行岫珀，或者改用虚拟网卡模式。"},
    {u"policy_locked", u"管理员锁住了代理设置。请改用虚拟网卡模式。"},
    {u"policy_per_machine_and_locked", u"管理员锁住了代理设置。请改用虚拟网卡模式。"},
};

// Keys are matched exactly, case included. An application that needs no other name needs no row,
// since appName() gives an unlisted id back unchanged.
constexpr MessageRow kAppNames[] = {
    {u"Pellamor", u"澄栎加速"},
    {u"Quillet", u"霁棠加速"},
    {u"v2rayN/sing-box", u"v2rayN 或 sing-box"},
    {u"LetsVPN", u"快连"},
    {u"OPPO", u"OPPO 互联"},
};
// clang-format on

QStringView view(std::u16string_view text) { return QStringView(text.data(), static_cast<qsizetype>(text.size())); }

// Built by the first call and only read afterwards; the language makes the initialisation of a
// local static safe between threads. A code listed twice would raise no error: insert() replaces,
// so the later row would count.
const QHash<QString, FailureCode>& codeTable() {
  static const QHash<QString, FailureCode> table = [] {
    QHash<QString, FailureCode> out;
    for (const CodeRow& row : kCodes) out.insert(view(row.code).toString(), row.failure);
    return out;
  }();
  return table;
}

// The array arrives as a bare pointer, so `count` must be its true length; the callers take it
// from std::size. Keys and texts are copied into QStrings, and as in codeTable() the later of two
// equal keys stays.
QHash<QString, QString> textTable(const MessageRow* rows, std::size_t count) {
  QHash<QString, QString> out;
  for (std::size_t i = 0; i < count; ++i) out.insert(view(rows[i].key).toString(), view(rows[i].text).toString());
  return out;
}

const QHash<QString, QString>& messageTable() {
  static const QHash<QString, QString> table = textTable(kMessages, std::size(kMessages));
  return table;
}

const QHash<QString, QString>& appTable() {
  static const QHash<QString, QString> table = textTable(kAppNames, std::size(kAppNames));
  return table;
}

// White space as the host's texts may carry it (the ECMAScript set).
bool isSpace(QChar c) {
  // One UTF-16 unit is enough, as none of these characters needs a surrogate pair. The set differs
  // from QChar::isSpace(): U+FEFF counts here and U+0085 does not, so QString::trimmed() would not
  // be an equal replacement for trimSpaces().
  const char16_t u = c.unicode();
  return (u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0xA0 || u == 0x1680 || (u >= 0x2000 && u <= 0x200A) ||
         u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F || u == 0x3000 || u == 0xFEFF;
}

// Blanks inside the text stay. For "  a b " begin stops at 2 and end at 5, which gives "a b". In a
// text of blanks alone begin runs up to end, the second loop does nothing and the result is empty.
QString trimSpaces(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && isSpace(text[begin])) ++begin;
  while (end > begin && isSpace(text[end - 1])) --end;
  return text.mid(begin, end - begin);
}

// Every run of white space that holds a line feed becomes one blank.
QString joinLines(const QString& text) {
  QString out;
  // The result is never longer than the input: a run is either copied as it is or shrinks to one
  // blank.
  out.reserve(text.size());
  qsizetype i = 0;
  while (i < text.size()) {
    if (!isSpace(text[i])) {
      out += text[i++];
      continue;
    }
    // The character at i is known to be white space, so the inner loop moves on by at least one
    // and the outer loop cannot stall.
    const qsizetype start = i;
    bool hasLineFeed = false;
    // CR alone and CR LF end a line as LF does.
    for (; i < text.size() && isSpace(text[i]); ++i) hasLineFeed = hasLineFeed || text[i] == u'\n' || text[i] == u'\r';
    // "a \r\n  b" becomes "a b", while the two blanks in "a  b" are kept. Only CR and LF count as
    // line ends here; a run with just U+2028 in it is copied unchanged.
    if (hasLineFeed) {
      out += u' ';
    } else {
      out += QStringView(text).mid(start, i - start);
    }
  }
  return out;
}

// Gives the text for "core_refused", the one code whose host message is normally shown inside a
// fixed sentence.
QString coreRefusedMessage(const QString& message) {
  // This phrase in the host's message marks a refusal over the data folder's permissions, and the
  // whole message then gives way to advice on repairing it. The match is literal, blank included,
  // so a reworded host message would drop to the general sentence below.
  if (message.contains(QStringLiteral("ACL 把写权限给了"))) {
    return QStringLiteral("岫珀的数据目录权限被其他软件改过，为了安全拒绝启动。请重新运行一次岫珀安装程序修复。");
  }
  const QString text = trimSpaces(joinLines(message));
  // A host text "a\nb" ends up as "a b" behind the fixed opening. With no text left, the user is
  // pointed to the diagnostic log, so the sentence never ends without a hint.
  return QStringLiteral("连接服务拒绝启动。") + (text.isEmpty() ? QStringLiteral("详情见诊断日志。") : text);
}

}  // namespace

// None means that the code has no row, which keeps the choice of a fallback with the caller;
// failure() takes tunnelStartFailed. The lookup is exact, so case or surrounding blanks in `code`
// make it miss.
std::optional<FailureCode> WindowsFailures::mappedCode(const QString& code) {
  const auto it = codeTable().constFind(code);
  if (it == codeTable().cend()) return std::nullopt;
  return *it;
}

// Tells only what the table holds. It gives none for "core_refused" although that code has a text,
// so whoever needs something to show must call message().
std::optional<QString> WindowsFailures::mappedMessage(const QString& code) {
  const auto it = messageTable().constFind(code);
  if (it == messageTable().cend()) return std::nullopt;
  return *it;
}

// `detail` travels with the failure and does not affect the text. The class name before message()
// is needed because the parameter of the same name hides the method.
VantorFailure WindowsFailures::failure(const QString& code, const QString& message, std::optional<QString> detail) {
  return VantorFailure(mappedCode(code).value_or(FailureCode::tunnelStartFailed),
                       WindowsFailures::message(code, message), std::move(detail));
}

// The order of the checks is the order of preference. "busy" gives its table text whatever the
// host wrote; "bad_reply" with the message " x " gives "x", and with a message of blanks alone it
// gives the sentence that carries the code in brackets. The result is never empty as long as no
// table row is.
QString WindowsFailures::message(const QString& code, const QString& message) {
  const QString trimmed = trimSpaces(message);
  // Has to come before the lookup: the code has no row there, so the host's raw text would be
  // returned without the fixed opening and with its line breaks.
  if (code == u"core_refused") return coreRefusedMessage(trimmed);
  if (auto mapped = mappedMessage(code)) return *mapped;
  if (!trimmed.isEmpty()) return trimmed;
  // Showing the unknown code leaves the user something to report when neither the table nor the
  // host has a text.
  if (!code.isEmpty()) return QStringLiteral("连接没能建立（") + code + QStringLiteral("）。");
  return QStringLiteral("连接没能建立，请稍后再试。");
}

// The id is passed as the default value too, so an unknown application appears under its own id
// and an empty id stays empty.
QString WindowsFailures::appName(const QString& id) { return appTable().value(id, id); }

}  // namespace vantor
