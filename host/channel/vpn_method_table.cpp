/*
 * Holds the constant table that ties a "bridge/vpn" method name to its runner, time budget, lane
 * and reply shape, together with the input checks made around a call. FindVpnMethod yields a row,
 * the check functions answer with small codes, and BadInputEnvelope turns a refusal into a
 * finished reply for that row. The codes and BadInput are separate types, so a caller must
 * translate one into the other. Nothing here changes at run time, so threads may share it without
 * a lock.
 */
#include "host/channel/vpn_method_table.h"

#include <array>

#include "base/text/utf8.h"
#include "channels/bridge/vpn.h"
#include "host/channel/result_shaping.h"
#include "host/bridge/helper_protocol.h"

namespace vantor::host {

namespace {

namespace V = bridge::vpn;
using K = MethodKind;
using L = WorkLaneId;
using S = ResultShape;

// Budgets match the pipe client's own per-verb budgets.
constexpr std::array<VpnMethodSpec, 17> kVpnRows{{
    {V::kStart, K::Pipe, helper::kVerbStart, 160000, true, "", false, true, L::Long, S::kStart, false},
    {V::kStop, K::Pipe, helper::kVerbStop, 8000, false, "", false, false, L::Long, S::kStop, false},
    {V::kStatus, K::Pipe, helper::kVerbStatus, 8000, false, "", true, false, L::Short, S::kStatus, false},
    {V::kSwitchNode, K::Pipe, helper::kVerbSwitchNode, 8000, false, V::kTagKey, false, false, L::Short, S::kSwitchNode, false},
    {V::kSetMode, K::Pipe, helper::kVerbSetMode, 8000, false, V::kModeKey, false, false, L::Short, S::kFireAndForget, true},
    {V::kStats, K::Pipe, helper::kVerbStats, 8000, false, "", true, false, L::Short, S::kStats, false},
    {V::kKernelLog, K::Local, "", 0, false, "", false, false, L::File, S::kKernelLog, false},
    {V::kAppVersion, K::Local, "", 0, false, "", false, false, L::Inline, S::kAppVersion, false},
    {V::kFastModeEnable, K::Local, "", 0, true, "", false, false, L::FastMode, S::kFastModeEnable, false},
    {V::kFastModeDisable, K::Local, "", 0, false, "", false, false, L::FastMode, S::kFastModeDisable, false},
    {V::kFastModeStatus, K::Local, "", 0, false, "", false, false, L::Inline, S::kFastModeStatus, false},
    {V::kDetectNetworkConflicts, K::Local, "", 0, false, "", false, false, L::File, S::kNetConflicts, false},
    {V::kCurrentNetwork, K::Local, "", 0, false, "", true, false, L::File, S::kNetworkInfo, false},
    {V::kHelperProbe, K::Local, "", 0, false, "", true, false, L::Short, S::kHelperProbe, false},
    {V::kQuickPreflight, K::Local, "", 0, false, "", true, false, L::File, S::kQuickPreflight, false},
    {V::kAbortStart, K::Local, "", 0, false, "", false, false, L::Inline, S::kAbortStart, false},
    {V::kNetworkEnvironment, K::Local, "", 0, false, "", true, false, L::File, S::kNetworkEnvironment, false},
}};

// Both texts serve twice in BadInputEnvelope: as the error message for rows with badConfigIsError,
// and in the log line for the other rows too.
constexpr std::string_view kEmptyConfigText = "配置是空的(这是 App 自己的 bug)";
// The 3 MiB here must follow kMaxVpnConfigBytes (3 * 1024 * 1024 = 3145728).
constexpr std::string_view kLargeConfigText = "配置太大了,超过 3 MiB(这是 App 自己的 bug)";

bool isModeBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string_view ResultShapeName(ResultShape shape) {
  // Indexed by the enum's numeric value, not by the order of kVpnRows: 3 gives "kStats", though
  // that row stands sixth in the table. A new shape needs its name at the same position.
  static constexpr std::array<std::string_view, 17> kNames{
      "kStart",         "kStop",          "kStatus",         "kStats",         "kSwitchNode",   "kFireAndForget",
      "kAppVersion",    "kKernelLog",     "kFastModeEnable", "kFastModeDisable", "kFastModeStatus", "kNetConflicts",
      "kNetworkInfo",   "kHelperProbe",   "kQuickPreflight", "kAbortStart",    "kNetworkEnvironment"};
  const auto index = static_cast<std::int32_t>(shape);
  return index >= 0 && index < static_cast<std::int32_t>(kNames.size()) ? kNames[static_cast<std::size_t>(index)]
                                                                          : std::string_view();
}

std::span<const VpnMethodSpec> VpnMethodTable() { return kVpnRows; }

// A linear scan; the pointer leads into static storage, so it stays valid and is not the caller's
// to free.
const VpnMethodSpec* FindVpnMethod(std::string_view method) {
  for (const VpnMethodSpec& row : kVpnRows) {
    if (row.method == method) return &row;
  }
  return nullptr;
}

// The limit itself passes: 3145728 bytes give 0, 3145729 give 2.
int CheckConfigSize(std::size_t bytes) {
  if (bytes == 0) return 1;
  return bytes > kMaxVpnConfigBytes ? 2 : 0;
}

int CheckArgument(std::string_view argument) {
  // Length comes first, so the two scans below run over at most 4096 bytes. An empty argument
  // passes all three checks.
  if (argument.size() > kMaxVpnArgumentBytes) return 1;
  if (!isValidUtf8(argument)) return 2;
  // Testing single bytes is enough, because every byte of a multi-byte UTF-8 character is 0x80 or
  // above.
  for (const char c : argument) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return 3;
  }
  return 0;
}

// " Global\n" becomes "global". Blanks inside the text stay, and bytes outside A-Z are not folded.
std::string NormalizeModeArgument(std::string_view argument) {
  std::size_t begin = 0;
  std::size_t end = argument.size();
  while (begin < end && isModeBlank(argument[begin])) ++begin;
  while (end > begin && isModeBlank(argument[end - 1])) --end;
  std::string out(argument.substr(begin, end - begin));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out.empty() ? std::string("rule") : out;
}

ResultEnvelope BadInputEnvelope(const VpnMethodSpec& row, BadInput what) {
  ResultEnvelope envelope;
  if (what == BadInput::Argument) {
    envelope.kind = ResultEnvelope::Text;
    // Other shapes answer a bad argument with an empty text, not with an error.
    if (row.shape == ResultShape::kSwitchNode) envelope.text = "err:bad_arg";
    envelope.logText = "★参数不合规,没往小助手发:" + std::string(row.method);
    return envelope;
  }
  const bool empty = what == BadInput::EmptyConfig;
  const std::string_view text = empty ? kEmptyConfigText : kLargeConfigText;
  // In the table only the start row takes this branch, so a bad configuration reaches its caller
  // as an Error envelope.
  if (row.badConfigIsError) {
    envelope.kind = ResultEnvelope::Error;
    envelope.errorCode = "bad_request";
    envelope.text = std::string(text);
  } else {
    envelope.kind = ResultEnvelope::Text;
    if (row.shape == ResultShape::kFastModeEnable) {
      // An empty configuration gives {"ok":false,"code":"config_empty"}. The codes need no JSON
      // escaping, so they are joined in directly.
      envelope.text = std::string("{\"ok\":false,\"code\":\"") + (empty ? "config_empty" : "config_too_large") + "\"}";
    }
  }
  envelope.logText = std::string(row.method) + ":" + std::string(text);
  return envelope;
}

}  // namespace vantor::host
