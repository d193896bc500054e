/*
 * Checks and writes the one-line JSON requests sent to the helper, derives its pipe and service
 * names from a brand, and translates its error codes into flags and text for the user.
 * EncodeRequest validates the whole request before it writes a byte, then builds the line with the
 * JSON writers. Both name functions go through ValidateBrand first, and their UTF-16 forms wrap
 * the narrow ones. Functions that can fail return a status or false and put a readable reason in
 * an optional error string.
 */
#include "host/bridge/helper_protocol.h"
#include "base/text/utf8.h"

#include <array>

namespace vantor::helper {
namespace {

// Space plus 0x09 to 0x0D, independent of the locale. Callers pass unsigned bytes, so UTF-8 bytes
// from 0x80 up never count as space.
bool isAsciiSpace(unsigned char c) { return c == 0x20 || (c >= 0x09 && c <= 0x0D); }

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// EncodeRequest refuses a verb that is not listed here. A new one needs an entry and a larger
// array size, and a place in takesArg if it carries an argument.
constexpr std::array<std::string_view, 10> kVerbs = {kVerbVersion, kVerbStart,   kVerbStop,   kVerbStatus,
                                                      kVerbSwitchNode, kVerbSetMode, kVerbStats, kVerbDelays,
                                                      kVerbUrlTest, kVerbExitIp};

bool isKnownVerb(std::string_view verb) {
  for (std::string_view v : kVerbs) {
    if (v == verb) return true;
  }
  return false;
}

// Decides both ways: these verbs must have an argument, and the others must not.
bool takesArg(std::string_view verb) { return verb == kVerbSwitchNode || verb == kVerbSetMode; }

void setError(std::string* error, std::string_view text) {
  if (error) error->assign(text);
}

EncodeStatus fail(EncodeStatus status, std::string* error) {
  setError(error, EncodeStatusText(status));
  return status;
}

}  // namespace

std::string_view EncodeStatusText(EncodeStatus status) {
  switch (status) {
    case EncodeStatus::Ok: return "";
    case EncodeStatus::VerbEmpty: return "没填指令名";
    case EncodeStatus::VerbTooLong: return "指令名太长";
    case EncodeStatus::UnknownVerb: return "不是小助手认识的指令";
    case EncodeStatus::BadProto: return "协议版本号填错了";
    case EncodeStatus::StartWithoutConfig: return "start 必须带配置";
    case EncodeStatus::ConfigTooLarge: return "配置太大(上限 3 MiB)";
    case EncodeStatus::ConfigNotUtf8: return "配置不是合法的 UTF-8";
    case EncodeStatus::ConfigNotAllowed: return "这条指令不该带配置";
    case EncodeStatus::ArgMissing: return "这条指令必须带参数";
    case EncodeStatus::ArgTooLong: return "参数太长(上限 4096 字节)";
    case EncodeStatus::ArgNotUtf8: return "参数不是合法的 UTF-8";
    case EncodeStatus::ArgHasControl: return "参数里有控制字符";
    case EncodeStatus::ArgNotAllowed: return "这条指令不该带参数";
    case EncodeStatus::BadMode: return "模式只能是 rule / global / direct";
    case EncodeStatus::LineTooLong: return "整条报文超过 4 MiB";
  }
  return "";
}

// Returns a view into the input, so it lives no longer than that text. " ab\n" gives b = 1 and e =
// 3, hence "ab"; text of spaces alone gives an empty view.
std::string_view TrimAsciiSpace(std::string_view text) {
  std::size_t b = 0;
  std::size_t e = text.size();
  while (b < e && isAsciiSpace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && isAsciiSpace(static_cast<unsigned char>(text[e - 1]))) --e;
  return text.substr(b, e - b);
}

// Windows reserves these names with an extension too, so only the part before the first dot
// counts: "nul.txt" and "Com1.log" are reserved, "COM0" and "COM10" are not.
bool IsReservedDeviceName(std::string_view word) {
  const std::size_t dot = word.find('.');
  const std::string_view stem = dot == std::string_view::npos ? word : word.substr(0, dot);
  std::string upper;
  upper.reserve(stem.size());
  for (char c : stem) upper.push_back(asciiUpper(c));
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
         upper[3] <= '9';
}

// Surrounding space is dropped before the checks, so the length limit applies to the trimmed word,
// and that word is what clean receives. On failure clean is left as it was; on success error is.
bool ValidateBrand(std::string_view brand, std::string* clean, std::string* error) {
  const std::string_view word = TrimAsciiSpace(brand);
  if (word.empty()) {
    setError(error, "品牌标识是空的(必须由调用方给出,不许在这里写死默认品牌)");
    return false;
  }
  if (word.size() > kMaxBrandBytes) {
    setError(error, "品牌标识太长(上限 64 字节)");
    return false;
  }
  // The next check would refuse both of these too; testing them first gives the more exact reason.
  if (word == "." || word == "..") {
    setError(error, "品牌标识是路径穿越的形状");
    return false;
  }
  if (word.front() == '.' || word.back() == '.') {
    setError(error, "品牌标识不许以点开头或结尾(Windows 会悄悄吃掉结尾的点)");
    return false;
  }
  // With slashes and backslashes excluded, a brand cannot add a level to the pipe path. Being pure
  // ASCII also makes the byte-by-byte widening of the derived names exact.
  for (char c : word) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.';
    if (!ok) {
      setError(error, "品牌标识里有不允许的字符(只许 ASCII 字母、数字、'-'、'_'、'.')");
      return false;
    }
  }
  if (IsReservedDeviceName(word)) {
    setError(error, "品牌标识撞上了 Windows 的保留设备名(CON/PRN/AUX/NUL/COM1-9/LPT1-9)");
    return false;
  }
  if (clean) clean->assign(word);
  return true;
}

// A brand of " Foo " gives \\.\pipe\Foo-helper. The name is written only after every check passed,
// so on failure the caller's string keeps its old content.
bool PipeNameForBrand(std::string_view brand, std::string* name, std::string* error) {
  std::string clean;
  if (!ValidateBrand(brand, &clean, error)) return false;
  std::string result = "\\\\.\\pipe\\" + clean + "-helper";
  if (result.size() > kMaxPipeNameBytes) {
    setError(error, "管道名太长(上限 200 字节)");
    return false;
  }
  if (name) *name = std::move(result);
  return true;
}

bool PipeNameForBrand(std::string_view brand, std::u16string* name, std::string* error) {
  std::string narrow;
  if (!PipeNameForBrand(brand, &narrow, error)) return false;
  if (name) *name = WidenBytes(narrow);
  return true;
}

// The same steps as for the pipe, but with a plain suffix: "Foo" gives "FooHelper".
bool ServiceNameForBrand(std::string_view brand, std::string* name, std::string* error) {
  std::string clean;
  if (!ValidateBrand(brand, &clean, error)) return false;
  std::string result = clean + "Helper";
  if (result.size() > kMaxServiceNameBytes) {
    setError(error, "服务名超过 256 字节");
    return false;
  }
  if (name) *name = std::move(result);
  return true;
}

bool ServiceNameForBrand(std::string_view brand, std::u16string* name, std::string* error) {
  std::string narrow;
  if (!ServiceNameForBrand(brand, &narrow, error)) return false;
  if (name) *name = WidenBytes(narrow);
  return true;
}

// Makes one UTF-16 unit per byte and does not decode UTF-8, so it suits ASCII only. The cast
// through unsigned char stops sign extension: where char is signed, 0xE9 would otherwise become
// 0xFFE9 instead of 0x00E9.
std::u16string WidenBytes(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (char c : bytes) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return out;
}

// Appends to out and leaves bytes from 0x20 up unchanged apart from the quote and backslash, so
// the caller must have made sure the text is valid UTF-8. Escaping line feeds also keeps a request
// on one line, whatever its config contains.
void WriteJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0x0F]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

void WriteJsonInt(std::string& out, std::int64_t value) { out += std::to_string(value); }

// The first failed check decides the status, so their order determines which reason is reported.
// Up to the length check at the end, a failure leaves line untouched.
EncodeStatus EncodeRequest(const Request& request, std::string* line, std::string* error) {
  const std::string_view verb = request.verb;
  if (verb.empty()) return fail(EncodeStatus::VerbEmpty, error);
  if (verb.size() > kMaxVerbBytes) return fail(EncodeStatus::VerbTooLong, error);
  if (!isKnownVerb(verb)) return fail(EncodeStatus::UnknownVerb, error);
  if (request.proto != ProtocolVersion) return fail(EncodeStatus::BadProto, error);

  const bool isStart = verb == "start";
  if (isStart) {
    // A config of spaces alone counts as missing for a start, whereas any other verb is refused
    // for even a single space.
    if (TrimAsciiSpace(request.config).empty()) return fail(EncodeStatus::StartWithoutConfig, error);
    // The size goes first, so an oversized config is refused without scanning it for valid UTF-8.
    if (request.config.size() > kMaxConfigBytes) return fail(EncodeStatus::ConfigTooLarge, error);
    if (!isValidUtf8(request.config)) return fail(EncodeStatus::ConfigNotUtf8, error);
  } else if (!request.config.empty()) {
    return fail(EncodeStatus::ConfigNotAllowed, error);
  }

  const bool withArg = takesArg(verb);
  if (withArg && request.arg.empty()) return fail(EncodeStatus::ArgMissing, error);
  if (!withArg && !request.arg.empty()) return fail(EncodeStatus::ArgNotAllowed, error);
  // From here on the checks matter only to verbs with an argument; for the others it is known to
  // be empty and passes.
  if (request.arg.size() > kMaxArgBytes) return fail(EncodeStatus::ArgTooLong, error);
  if (!isValidUtf8(request.arg)) return fail(EncodeStatus::ArgNotUtf8, error);
  for (char c : request.arg) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return fail(EncodeStatus::ArgHasControl, error);
  }
  // Case is ignored for the comparison only: "Rule" is accepted and goes into the line as "Rule",
  // not lowercased.
  if (verb == kVerbSetMode) {
    std::string mode;
    mode.reserve(request.arg.size());
    for (char c : request.arg) mode.push_back(asciiLower(c));
    if (mode != "rule" && mode != "global" && mode != "direct") return fail(EncodeStatus::BadMode, error);
  }
  // A null line makes this a check of the fields alone, without the limit on the finished line.
  if (!line) return EncodeStatus::Ok;

  line->clear();
  line->reserve((request.config.size() + request.arg.size()) * 2 + 128);
  *line += "{\"cmd\":";
  WriteJsonString(*line, verb);
  if (isStart) {
    *line += ",\"config\":";
    WriteJsonString(*line, request.config);
  }
  if (withArg) {
    *line += ",\"arg\":";
    WriteJsonString(*line, request.arg);
  }
  *line += ",\"proto\":";
  WriteJsonInt(*line, request.proto);
  *line += "}\n";
  // Measured after escaping and with the newline, so a config within its own limit can still fail
  // here: 3 MiB of which half are quotes becomes 4.5 MiB. The line is emptied so that no oversized
  // request is left to send.
  if (line->size() > kMaxRequestLineBytes) {
    line->clear();
    return fail(EncodeStatus::LineTooLong, error);
  }
  if (error) error->clear();
  return EncodeStatus::Ok;
}

// Each code sets only the flags that apply to it. The two quiet codes get no message, and a code
// not listed here sets useHelperText alone, so a newer helper's codes still have a text to show.
HelperErrorInfo HelperErrorTable(std::string_view code) {
  static const std::string kAppFault = "App 发出的指令不合规(这是 App 自己的 bug),已记进日志";
  HelperErrorInfo info;
  if (code == "bad_request" || code == "too_large") {
    info.appFault = true;
    info.message = kAppFault;
  } else if (code == "unknown_cmd") {
    info.versionMismatch = true;
    info.message = "小助手不认识这条指令,多半版本不匹配,正在检查升级";
  } else if (code == "proto_mismatch") {
    info.versionMismatch = true;
    info.message = "小助手与 App 的版本对不上,正在检查该升级哪一边";
  } else if (code == "busy") {
    info.retryLater = true;
    info.message = "小助手正在忙(上一件动网络的事还在收尾),请稍后再试";
  } else if (code == "shutting_down") {
    info.retryLater = true;
    info.message = "小助手正在退出,请稍后再试";
  } else if (code == "canceled" || code == "not_running") {
    info.quiet = true;
  } else if (code == "unauthorized") {
    info.message = "请用当前登录这台电脑的这个 Windows 用户来运行本程序";
  } else if (code == "foreign_owner") {
    info.message = "隧道正被这台电脑上的另一个登录用户使用";
  } else if (code == "core_refused") {
    info.useHelperText = true;
  } else if (code == "internal") {
    info.useHelperText = true;
    info.message = "小助手内部出错了,请把日志回传给我们";
  } else if (code == "core_killed") {
    info.retryLater = true;
    info.message = "连接服务的内核被其他程序结束了,请重新连接";
  } else if (code == "tun_create_stuck") {
    info.retryLater = true;
    info.message = "建虚拟网卡卡住了,可能有其他软件正在安装虚拟网卡驱动,请稍后再试";
  } else if (code == "core_crashed") {
    info.message = "连接服务的内核意外退出了,请重新连接;一直这样请把日志回传给我们";
  } else if (code == "tun_address_conflict") {
    info.message = "虚拟网卡要用的网段都被这台电脑上的其他网卡占了,请先断开别的 VPN 或虚拟网卡软件";
  } else {
    info.useHelperText = true;
  }
  return info;
}

// Nine digits at most, so the largest value, 999999999, fits an int32 and the loop needs no
// overflow test. Signs and spaces are refused, leading zeros are accepted ("042" gives 42), and
// out is written only on success.
bool ParseShortDecimal(std::string_view text, std::int32_t* out) {
  if (text.empty() || text.size() > 9) return false;
  std::int32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (out) *out = value;
  return true;
}

}  // namespace vantor::helper
