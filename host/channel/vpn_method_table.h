#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vantor::host {

struct ResultEnvelope;

// How an outcome becomes the reply; the first six belong to helper rows.
enum class ResultShape : std::int32_t {
  kStart = 0,
  kStop = 1,
  kStatus = 2,
  kStats = 3,
  kSwitchNode = 4,
  kFireAndForget = 5,
  kAppVersion = 6,
  kKernelLog = 7,
  kFastModeEnable = 8,
  kFastModeDisable = 9,
  kFastModeStatus = 10,
  kNetConflicts = 11,
  kNetworkInfo = 12,
  kHelperProbe = 13,
  kQuickPreflight = 14,
  kAbortStart = 15,
  kNetworkEnvironment = 16,
};

// The shape's name as the log writes it; empty for a value without one.
std::string_view ResultShapeName(ResultShape shape);

enum class MethodKind : std::int32_t { Pipe = 0, Local = 1 };
enum class WorkLaneId : std::int32_t { Inline = 0, Long = 1, Short = 2, File = 3, FastMode = 4 };

// One row of the "bridge/vpn" table.
struct VpnMethodSpec {
  std::string_view method;
  MethodKind kind = MethodKind::Local;
  std::string_view helperVerb;
  std::int32_t budgetMs = 0;
  bool needsConfig = false;
  std::string_view argumentKey;
  bool coalesced = false;
  bool badConfigIsError = false;
  WorkLaneId lane = WorkLaneId::Inline;
  ResultShape shape = ResultShape::kAppVersion;
  bool lowerCaseArgument = false;
};

// The 17 rows in table order; static, read-only.
std::span<const VpnMethodSpec> VpnMethodTable();
// The first row named exactly `method` (bytes, case-sensitive); null for none.
const VpnMethodSpec* FindVpnMethod(std::string_view method);

inline constexpr std::size_t kMaxVpnConfigBytes = 3145728;
inline constexpr std::size_t kMaxVpnArgumentBytes = 4096;

// 0 accepted, 1 empty, 2 larger than 3 MiB.
int CheckConfigSize(std::size_t bytes);
// 0 accepted, 1 longer than 4096 bytes, 2 not strict UTF-8, 3 a control byte.
int CheckArgument(std::string_view argument);
// Blanks (space, TAB, LF, CR) cut from both ends, A-Z lowered, "rule" when empty.
std::string NormalizeModeArgument(std::string_view argument);

enum class BadInput { EmptyConfig, ConfigTooLarge, Argument };
// The answer of a call refused before dispatch.
ResultEnvelope BadInputEnvelope(const VpnMethodSpec& row, BadInput what);

}  // namespace vantor::host
