#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <array>
#include <optional>
#include <string_view>

#include "base/async/broadcaster.h"
#include "core/contracts/update_installer.h"
#include "core/model/enum_text.h"
#include "core/update/update_policy.h"

namespace vantor {

enum class UpdatePhase { idle, available, downloading, ready, installing };
template <>
struct EnumNames<UpdatePhase> {
  static constexpr std::string_view type = "UpdatePhase";
  static constexpr std::array<std::string_view, 5> names{"idle", "available", "downloading", "ready", "installing"};
};

// Which sheet the shell should open, once.
enum class UpdatePrompt { available, ready };
template <>
struct EnumNames<UpdatePrompt> {
  static constexpr std::string_view type = "UpdatePrompt";
  static constexpr std::array<std::string_view, 2> names{"available", "ready"};
};

// notConfigured: this build has no manifest addresses or no signing keys.
enum class ManualCheckResult { upToDate, failed, notConfigured };
template <>
struct EnumNames<ManualCheckResult> {
  static constexpr std::string_view type = "ManualCheckResult";
  static constexpr std::array<std::string_view, 3> names{"upToDate", "failed", "notConfigured"};
};

// A field of a state change that may also set the value to none.
template <typename T>
using UpdateField = std::optional<std::optional<T>>;

struct UpdateStateChange;

// What the update sheet, the version line and the shell show of the update.
struct UpdateState {
  UpdatePhase phase = UpdatePhase::idle;
  std::optional<UpdateOffer> offer;
  bool checking = false;
  qint64 received = 0;
  std::optional<UpdatePrompt> prompt;
  bool engaged = false;  // the user watches this download or install
  bool needsMeteredConsent = false;
  bool needsPermission = false;
  std::optional<QString> error;  // a core text in Simplified Chinese
  std::optional<ManualCheckResult> manualResult;
  // The folder that keeps updates off (UpdateTarget::refusedFolder); none when updates may run.
  std::optional<QString> refusedFolder;
  // The old build runs again after its install was handed over: said while
  // nothing or that same build is on offer, until the user starts another
  // install. Another build on offer is a new offer.
  bool unfinishedInstall = false;

  bool operator==(const UpdateState&) const = default;
  UpdateState copyWith(const UpdateStateChange& change) const;
};

// The fields to replace; an absent field keeps its value.
struct UpdateStateChange {
  std::optional<UpdatePhase> phase{};
  UpdateField<UpdateOffer> offer{};
  std::optional<bool> checking{};
  std::optional<qint64> received{};
  UpdateField<UpdatePrompt> prompt{};
  std::optional<bool> engaged{};
  std::optional<bool> needsMeteredConsent{};
  std::optional<bool> needsPermission{};
  UpdateField<QString> error{};
  UpdateField<ManualCheckResult> manualResult{};
  UpdateField<QString> refusedFolder{};
  std::optional<bool> unfinishedInstall{};
};

// What the interface drives of the update center: its state, the target it
// installs for and the commands of the update sheet. Event-loop thread only;
// nothing here throws.
class UpdateControl {
 public:
  virtual ~UpdateControl() = default;

  virtual const UpdateState& current() const = 0;
  // Every new state, delivered from the event loop in order.
  virtual Broadcaster<UpdateState>& stream() = 0;
  virtual const UpdateTarget& target() const = 0;

  virtual QCoro::Task<void> start() = 0;
  virtual void onForeground() = 0;
  virtual QCoro::Task<void> checkNow(bool manual = false) = 0;
  virtual QCoro::Task<void> startUpdate() = 0;
  virtual void ignore() = 0;
  virtual void postpone() = 0;
  virtual void promptShown() = 0;
  virtual void clearManualResult() = 0;
  virtual void backgroundDownload() = 0;
  virtual void confirmMeteredDownload() = 0;
  virtual void cancelMeteredDownload() = 0;
  virtual QCoro::Task<void> requestInstallPermission() = 0;
  virtual void setInstallerTexts(InstallerTexts texts) = 0;
  virtual void forgetReconnect() = 0;
};

}  // namespace vantor
