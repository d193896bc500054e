#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The byte-level rules of the helper service's pipe protocol: the brand word
// and the names derived from it, the request line, the reply record and the
// helper's own error table. Pure functions; nothing here throws or logs.
namespace vantor::helper {

inline constexpr std::int32_t ProtocolVersion = 2;
inline constexpr std::string_view ShippedHelperVersion = "5";
inline constexpr std::string_view MinimumHelperVersion = "4";

// The verbs of a request line.
inline constexpr char kVerbVersion[] = "version";
inline constexpr char kVerbStart[] = "start";
inline constexpr char kVerbStop[] = "stop";
inline constexpr char kVerbStatus[] = "status";
inline constexpr char kVerbSwitchNode[] = "switchNode";
inline constexpr char kVerbSetMode[] = "setMode";
inline constexpr char kVerbStats[] = "stats";
inline constexpr char kVerbDelays[] = "delays";
inline constexpr char kVerbUrlTest[] = "urltest";
inline constexpr char kVerbExitIp[] = "exitIP";

// The keys of a request line, then of a reply line.
inline constexpr char kKeyCmd[] = "cmd";
inline constexpr char kKeyConfig[] = "config";
inline constexpr char kKeyArg[] = "arg";
inline constexpr char kKeyProto[] = "proto";
inline constexpr char kKeyOk[] = "ok";
inline constexpr char kKeyStatus[] = "status";
inline constexpr char kKeyData[] = "data";
inline constexpr char kKeyError[] = "error";
inline constexpr char kKeyCode[] = "code";
inline constexpr char kKeyHelper[] = "helper";
inline constexpr char kKeyPhase[] = "phase";
inline constexpr char kKeyLastExit[] = "lastExit";
inline constexpr char kKeyLastExitMsg[] = "lastExitMsg";
inline constexpr char kKeyForeignTunnels[] = "foreignTunnels";

// The tunnel's "status" words.
inline constexpr char kStatusRunning[] = "running";
inline constexpr char kStatusStarting[] = "starting";
inline constexpr char kStatusStopping[] = "stopping";
inline constexpr char kStatusStopped[] = "stopped";

// What "switchNode" and "setMode" carry back in "data" from the kernel.
inline constexpr char kDataOk[] = "ok";
inline constexpr char kDataFail[] = "fail";

// The helper's error code when there is no tunnel to act on.
inline constexpr char kCodeNotRunning[] = "not_running";

inline constexpr std::size_t kMaxBrandBytes = 64;
inline constexpr std::size_t kMaxPipeNameBytes = 200;
inline constexpr std::size_t kMaxServiceNameBytes = 256;
inline constexpr std::size_t kMaxVerbBytes = 32;
inline constexpr std::size_t kMaxConfigBytes = 3145728;
inline constexpr std::size_t kMaxArgBytes = 4096;
inline constexpr std::size_t kMaxRequestLineBytes = 4194304;
inline constexpr std::size_t kMaxReplyLineBytes = 8388608;
// No value of a reply may lie inside this many nested objects or arrays.
inline constexpr int kReplyDepthLimit = 33;

struct Request {
  std::string verb;
  std::string config;
  std::string arg;
  std::int32_t proto = ProtocolVersion;
};

// One decoded reply line; a key the reply leaves out (or gives as null)
// keeps its fresh value.
struct HelperReply {
  bool ok = false;
  std::string status;
  std::string data;
  std::string error;
  std::string code;
  std::int32_t proto = 0;
  std::string helper;
  std::string phase;
  std::string lastExit;
  std::string lastExitMsg;
  std::string foreignTunnels;

  bool operator==(const HelperReply&) const = default;
};

enum class EncodeStatus : int {
  Ok = 0,
  VerbEmpty = 1,
  VerbTooLong = 2,
  UnknownVerb = 3,
  BadProto = 4,
  StartWithoutConfig = 5,
  ConfigTooLarge = 6,
  ConfigNotUtf8 = 7,
  ConfigNotAllowed = 8,
  ArgMissing = 9,
  ArgTooLong = 10,
  ArgNotUtf8 = 11,
  ArgHasControl = 12,
  ArgNotAllowed = 13,
  BadMode = 14,
  LineTooLong = 15,
};

// The text written to the error output for a status; empty for Ok.
std::string_view EncodeStatusText(EncodeStatus status);

struct HelperErrorInfo {
  bool retryLater = false;
  bool quiet = false;
  bool useHelperText = false;
  bool versionMismatch = false;
  bool appFault = false;
  std::string message;
};

// Outputs may be null. On failure the clean/name outputs are left alone and
// the reason goes to `error`.
bool ValidateBrand(std::string_view brand, std::string* clean, std::string* error);
bool PipeNameForBrand(std::string_view brand, std::string* name, std::string* error);
bool PipeNameForBrand(std::string_view brand, std::u16string* name, std::string* error);
bool ServiceNameForBrand(std::string_view brand, std::string* name, std::string* error);
bool ServiceNameForBrand(std::string_view brand, std::u16string* name, std::string* error);

// Checks the request and, when `line` is given, writes the request line
// (ending in LF) into it. Without `line` only the checks run.
EncodeStatus EncodeRequest(const Request& request, std::string* line, std::string* error);

HelperErrorInfo HelperErrorTable(std::string_view code);

// 1 to 9 ASCII digits; `out` is untouched on false.
bool ParseShortDecimal(std::string_view text, std::int32_t* out);

std::string_view TrimAsciiSpace(std::string_view text);
void WriteJsonString(std::string& out, std::string_view text);
void WriteJsonInt(std::string& out, std::int64_t value);
std::u16string WidenBytes(std::string_view bytes);
bool IsReservedDeviceName(std::string_view word);

}  // namespace vantor::helper
