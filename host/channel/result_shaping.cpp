/*
 * Shapes helper replies and local results into the envelopes that the channel answers with.
 * PipeResultShaper and LocalResultShaper are the way in, and the row's shape picks the branch. On
 * the pipe side the outcome kind is examined before the reply, since the reply's fields count only
 * for an answered call. A row that reaches the wrong shaper yields an envelope whose log text
 * names the mistake. Nothing here keeps state, and the JSON encoding itself is left to the bridge
 * functions.
 */
#include "host/channel/result_shaping.h"

#include "channels/bridge/vpn.h"
#include "channels/bridge/vpn_replies.h"
#include "host/channel/vpn_method_table.h"
#include "host/bridge/helper_transport.h"
#include "host/netprobe/foreign_tunnel_text.h"

namespace vantor::host {

namespace {

bool isShapeBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The result is a view into the caller's text and is valid only as long as that text. Input made
// up of blanks alone gives an empty view.
std::string_view trimShapeBlanks(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isShapeBlank(text[begin])) ++begin;
  while (end > begin && isShapeBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

bool allAsciiDigits(std::string_view text) {
  // Without this check an empty field, as in ",5", would pass as digits because the loop never
  // runs.
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Relies on the enum order: the local shapes must lie together from kAppVersion to
// kNetworkEnvironment. A local shape added outside that range would be refused by
// LocalResultShaper, and a pipe shape added inside it would be let through.
bool isLocalShape(ResultShape shape) {
  const auto value = static_cast<std::int32_t>(shape);
  return value >= static_cast<std::int32_t>(ResultShape::kAppVersion) &&
         value <= static_cast<std::int32_t>(ResultShape::kNetworkEnvironment);
}

ResultEnvelope textEnvelope(std::string text) {
  ResultEnvelope envelope;
  envelope.kind = ResultEnvelope::Text;
  envelope.text = std::move(text);
  return envelope;
}

ResultEnvelope flagEnvelope(bool flag) {
  ResultEnvelope envelope;
  envelope.kind = ResultEnvelope::Flag;
  envelope.flag = flag;
  return envelope;
}

}  // namespace

// Returns code and message in that order. Both are non-empty, which FailureText requires before it
// passes a supplied pair on unchanged.
std::pair<std::string, std::string> ChannelNotWiredFailure() {
  return {"channel_not_wired",
          "App 没能接上与后台小助手通信的通道(这是我们自己的 bug,不是你的电脑有问题)。请把诊断信息回传给我们。"};
}

FailureTextResult FailureText(CallOutcomeKind kind, const helper::HelperReply& reply, std::string_view failureCode,
                              std::string_view failureMessage) {
  FailureTextResult out;
  if (kind != CallOutcomeKind::Answered) {
    // A supplied pair wins over the fixed texts only when it is complete; half a pair is ignored,
    // so code and message always describe the same failure.
    if (!failureCode.empty() && !failureMessage.empty()) {
      out.code = std::string(failureCode);
      out.message = std::string(failureMessage);
      return out;
    }
    switch (kind) {
      case CallOutcomeKind::NoAnswer:
        out.code = "helper_no_answer";
        out.message = "后台小助手没有答话(可能正在处理上一次的断开)。请等几秒再点一次连接。";
        break;
      case CallOutcomeKind::Untrusted:
        out.code = "helper_untrusted";
        out.message =
            "占着后台服务通信入口的那个程序,身份核对没通过 —— 它可能不是我们的后台小助手。为安全起见这次没有连接。"
            "请把诊断信息回传给我们。";
        break;
      default:
        out.code = "helper_unreachable";
        out.message = "连不上后台小助手(它没有安装,或者没有在运行)。请用管理员身份重新运行一次安装程序。";
        break;
    }
    return out;
  }
  if (reply.ok) {
    out.ok = true;
    // In a successful reply the data field carries the helper's warnings about the configuration,
    // and it may be empty.
    out.warnings = reply.data;
    return out;
  }
  const helper::HelperErrorInfo info = helper::HelperErrorTable(reply.code);
  // The table was consulted with the code as received. Only the reported code is replaced, so an
  // error without one still reaches the caller as "start_failed".
  out.code = reply.code.empty() ? std::string("start_failed") : reply.code;
  // The table decides whose words the user sees. Either the helper's error is the whole message,
  // or the table's message comes first and the helper's error follows as detail after a blank
  // line.
  if (info.useHelperText) {
    out.message = reply.error.empty() ? std::string("内核拒绝启动(没有给出原因)") : reply.error;
  } else {
    out.message = info.message;
    if (!reply.error.empty()) out.message += "\n\n详细信息:" + reply.error;
  }
  // Reached when the table has no message and the helper gave no error either; the user still gets
  // a sentence.
  if (out.message.empty()) out.message = reply.error.empty() ? std::string("连接没有成功(小助手没有给出原因)") : reply.error;
  return out;
}

std::string HelperErrorLogText(std::string_view method, const helper::HelperReply& reply) {
  const helper::HelperErrorInfo info = helper::HelperErrorTable(reply.code);
  // Empty text means there is nothing to log. PipeResultShaper stores it in the envelope as it is.
  if (info.quiet) return {};
  std::string tag;
  // Only the first matching tag is used, so an app fault outranks a version mismatch, which
  // outranks a retry hint.
  if (info.appFault) {
    tag = "[这是 App 自己的 bug]";
  } else if (info.versionMismatch) {
    tag = "[版本对不上,走升级判定,★不是重装]";
  } else if (info.retryLater) {
    tag = "[可以过几秒重试]";
  }
  const std::string& message = info.useHelperText ? reply.error : info.message;
  return std::string(method) + " 失败" + tag + "(" + reply.code + "):" + message;
}

// False means the state is unknown, and `word` is then left untouched. Silence or a failed
// identity check proves nothing about the tunnel, whereas an unreachable helper counts as
// disconnected. An answered status outside the four known ones is unknown as well.
bool TunnelStateWord(CallOutcomeKind kind, const helper::HelperReply& reply, std::string* word) {
  switch (kind) {
    case CallOutcomeKind::NoAnswer:
    case CallOutcomeKind::Untrusted: return false;
    case CallOutcomeKind::Unreachable: *word = bridge::vpn::kDisconnected; return true;
    case CallOutcomeKind::Answered: break;
  }
  if (reply.status == helper::kStatusRunning) {
    *word = bridge::vpn::kConnected;
  } else if (reply.status == helper::kStatusStarting) {
    *word = bridge::vpn::kConnecting;
  } else if (reply.status == helper::kStatusStopping) {
    *word = bridge::vpn::kDisconnecting;
  } else if (reply.status == helper::kStatusStopped) {
    *word = bridge::vpn::kDisconnected;
  } else {
    return false;
  }
  return true;
}

bool TunnelStatusJson(CallOutcomeKind kind, const helper::HelperReply& reply, std::string* text) {
  bridge::vpn::TunnelStatusReply status;
  if (!TunnelStateWord(kind, reply, &status.state)) return false;
  // Only Unreachable gets this far without an answer, because TunnelStateWord has refused the
  // other two kinds. The text is then the bare state word, not a JSON object.
  if (kind != CallOutcomeKind::Answered) {
    *text = status.state;
    return true;
  }
  std::int32_t helperVersion = 0;
  // An empty last exit counts only from helper version 5 on. A stopped helper with no last exit
  // gives true for version "5" and false for "4"; a version that does not parse gives false too.
  status.asked = reply.status == helper::kStatusStopped && reply.lastExit.empty() &&
                 helper::ParseShortDecimal(reply.helper, &helperVersion) && helperVersion >= 5;
  status.phase = reply.phase;
  status.lastExit = reply.lastExit;
  status.lastExitMsg = reply.lastExitMsg;
  // The raw text travels beside the parsed list, so the reply still holds it when the parser finds
  // no tunnel in it.
  status.foreignTunnelsRaw = reply.foreignTunnels;
  if (!reply.foreignTunnels.empty()) {
    for (const netprobe::ForeignTunnel& tunnel : netprobe::ForeignTunnelText::Parse(reply.foreignTunnels)) {
      status.foreignTunnels.push_back({tunnel.app, tunnel.iface});
    }
  }
  *text = bridge::vpn::EncodeTunnelStatus(status);
  return true;
}

// Every doubtful input gives the same encoded empty stats, so callers always receive well-formed
// text. " 120 , 45\n" is trimmed and split into 120 and 45; "7" has no comma, and in "1,2,3" the
// second part "2,3" is not all digits, so both give the empty stats.
std::string StatsReplyText(CallOutcomeKind kind, const helper::HelperReply& reply) {
  const std::string none = bridge::vpn::EncodeStats({});
  if (kind != CallOutcomeKind::Answered) return none;
  const std::string_view data = trimShapeBlanks(reply.data);
  const std::size_t comma = data.find(',');
  if (comma == std::string_view::npos) return none;
  const std::string_view up = trimShapeBlanks(data.substr(0, comma));
  const std::string_view down = trimShapeBlanks(data.substr(comma + 1));
  // The helper's counts are plain digits; a sign, a fraction or a count
  // past 64 bits is no count.
  bridge::vpn::StatsReply stats;
  if (!allAsciiDigits(up) || !allAsciiDigits(down)) return none;
  if (!bridge::vpn::DecodeStats(std::string(up) + "," + std::string(down), &stats)) return none;
  return bridge::vpn::EncodeStats(stats);
}

std::string SwitchNodeReplyText(CallOutcomeKind kind, const helper::HelperReply& reply) {
  switch (kind) {
    case CallOutcomeKind::NoAnswer: return "err:小助手没答上话";
    case CallOutcomeKind::Untrusted: return "err:管道对面的身份校验没过";
    case CallOutcomeKind::Unreachable: return "err:小助手没在跑";
    case CallOutcomeKind::Answered: break;
  }
  // Success without data is answered with the fail word, so the caller never gets an empty reply.
  // A refusal gives the error prefix plus the helper's code, or "unknown" when there is none.
  if (reply.ok) return reply.data.empty() ? std::string(bridge::vpn::kFail) : reply.data;
  return std::string(bridge::vpn::kErrorPrefix) + (reply.code.empty() ? std::string("unknown") : reply.code);
}

// Only the log text is filled in; the envelope's kind stays at its default. An empty shape name
// points to an enum value that ResultShapeName does not list, and the log says so.
ResultEnvelope WrongShapeEnvelope(const VpnMethodSpec& row, std::string_view placeName) {
  ResultEnvelope envelope;
  const std::string_view name = ResultShapeName(row.shape);
  envelope.logText = "★" + std::string(row.method) + " 走错了成形通道(" + std::string(placeName) + ",它这一格写的是 " +
                     (name.empty() ? std::string("<没名字的 shape,新增了枚举却没在这里加一行>") : std::string(name)) +
                     "),这是 bug";
  return envelope;
}

ResultEnvelope PipeResultShaper(const VpnMethodSpec& row, const HelperCallResult& result) {
  const CallOutcomeKind kind = result.kind;
  const helper::HelperReply& reply = result.reply;
  switch (row.shape) {
    case ResultShape::kStart: {
      const FailureTextResult failure = FailureText(kind, reply, result.failureCode, result.failureMessage);
      ResultEnvelope envelope;
      if (failure.ok) {
        envelope = flagEnvelope(true);
        // Set even when the warnings are empty, so that PipeMethodRunner overwrites those of an
        // earlier start.
        envelope.keepStartWarnings = true;
        envelope.startWarnings = failure.warnings;
        if (!failure.warnings.empty()) envelope.logText = "小助手对这份配置的告警:" + failure.warnings;
      } else {
        envelope.kind = ResultEnvelope::Error;
        envelope.errorCode = failure.code;
        envelope.text = failure.message;
        envelope.logText = "连接失败(" + failure.code + "):" + failure.message;
      }
      return envelope;
    }
    case ResultShape::kStop:
      // The flag tells whether the tunnel can be taken as down. An unreachable helper gives true,
      // in line with the disconnected state in TunnelStateWord, while silence or a failed identity
      // check gives false.
      switch (kind) {
        case CallOutcomeKind::NoAnswer:
        case CallOutcomeKind::Untrusted: return flagEnvelope(false);
        case CallOutcomeKind::Unreachable: return flagEnvelope(true);
        case CallOutcomeKind::Answered: break;
      }
      // A canceled start and a tunnel that was not running arrive as errors, yet both leave
      // nothing to stop, so they count as success.
      return flagEnvelope(reply.ok || reply.code == "canceled" || reply.code == helper::kCodeNotRunning);
    case ResultShape::kStatus: {
      std::string text;
      // An unknown state returns a default envelope instead of a guessed state word.
      if (!TunnelStatusJson(kind, reply, &text)) return ResultEnvelope{};
      return textEnvelope(std::move(text));
    }
    case ResultShape::kStats: return textEnvelope(StatsReplyText(kind, reply));
    case ResultShape::kSwitchNode: return textEnvelope(SwitchNodeReplyText(kind, reply));
    case ResultShape::kFireAndForget: {
      if (kind != CallOutcomeKind::Answered) {
        ResultEnvelope envelope = textEnvelope(std::string());
        envelope.logText = std::string(row.method) + ":没问到小助手";
        return envelope;
      }
      // The caller gets the reply's data even when the helper reports a failure; the failure
      // itself shows only in the log text.
      ResultEnvelope envelope = textEnvelope(reply.data);
      if (!reply.ok) envelope.logText = HelperErrorLogText(row.method, reply);
      return envelope;
    }
    default: break;
  }
  return WrongShapeEnvelope(row, "它不走管道");
}

ResultEnvelope LocalResultShaper(const VpnMethodSpec& row, const LocalResult& result) {
  // Checked before the switch, because its default branch would answer a pipe shape with "{}" and
  // hide the wrong route.
  if (!isLocalShape(row.shape)) return WrongShapeEnvelope(row, "它要走管道");
  switch (row.shape) {
    case ResultShape::kAppVersion: {
      ResultEnvelope envelope;
      envelope.kind = ResultEnvelope::Version;
      envelope.versionName = result.versionName;
      envelope.versionCode = result.build;
      return envelope;
    }
    // The diagnostics are plain text and must bypass JsonObjectOrEmpty, which would replace them
    // with "{}".
    case ResultShape::kKernelLog: return textEnvelope(result.text);
    case ResultShape::kNetConflicts: return textEnvelope(result.text.empty() ? bridge::vpn::EncodeNetworkConflicts({}) : result.text);
    case ResultShape::kAbortStart: {
      ResultEnvelope envelope = flagEnvelope(result.handled);
      envelope.logText = result.handled
                             ? "abortStart:已把 stop 插队交给托盘那条独立连接(连接总时限到点,叫停这次启动)"
                             : "★abortStart:没发出去(管道客户端没接线或正在退出),这次启动叫停不了";
      return envelope;
    }
    // The remaining local shapes answer with a JSON object, so empty text, such as from a hook
    // that is not set, becomes "{}".
    default: return textEnvelope(JsonObjectOrEmpty(result.text));
  }
}

std::string JsonStringArray(const std::vector<std::string>& items) {
  std::string out;
  bridge::vpn::AppendJsonTextArray(out, items);
  return out;
}

// Looks only at the outer braces and does not parse what lies between them. Blanks around an
// object are removed, while "[1]" or empty text gives "{}". The size test comes first because
// front() must not be called on an empty view.
std::string JsonObjectOrEmpty(std::string_view text) {
  const std::string_view trimmed = trimShapeBlanks(text);
  if (trimmed.size() >= 2 && trimmed.front() == '{' && trimmed.back() == '}') return std::string(trimmed);
  return "{}";
}

std::string ProxyResultJson(bool ok, std::string_view code, std::string_view detail, std::int32_t port) {
  return bridge::vpn::EncodeQuickResult({ok, std::string(code), std::string(detail), port});
}

std::string FastModeStatusJson(bool running, std::int32_t port, bool proxyIsOurs, std::string_view exitKind) {
  return bridge::vpn::EncodeQuickStatus({running, port, proxyIsOurs, std::string(exitKind)});
}

// Cuts at the first '+' and then at the first '-', so "0.3.5-beta+14" becomes "0.3.5-beta" and
// then "0.3.5". When a mark is absent, find returns npos and substr keeps the whole name. A
// negative build becomes 0.
AppVersion AppVersionValue(std::string_view versionText, std::int32_t buildCode) {
  std::string_view name = trimShapeBlanks(versionText);
  name = name.substr(0, name.find('+'));
  name = name.substr(0, name.find('-'));
  return {std::string(name), buildCode < 0 ? 0 : buildCode};
}

}  // namespace vantor::host
