#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/os/tray_backend.h"
#include "host/os/tray_status_sink.h"

namespace vantor::os {
class TrayClock;
}

namespace vantor::host {

// The connection state as the tray knows it.
enum class TrayState : std::int32_t { Unknown = 0, Stopped = 1, Starting = 2, Running = 3, Stopping = 4 };

// How the tray acts on the rest of the host. An absent callback is skipped;
// an absent one that answers counts as false.
struct TrayCallbacks {
  std::function<void()> onActivate;
  // "home", "subscriptions" or "settings".
  std::function<void(const std::string& page)> onOpenPage;
  std::function<void()> onToggle;
  std::function<bool()> isQuickModeOn;
  std::function<bool()> quickModeFallbackStop;
  std::function<bool()> submitStop;
  std::function<bool()> submitStatus;
  std::function<void()> onQuit;
  std::function<bool()> closeHintShown;
  std::function<void()> markCloseHintShown;
  // The tray host went away with the icon: the host keeps the program within
  // the user's reach (a window closed to the tray shows again).
  std::function<void()> onHostLost;
};

// The host's one notification-area icon: it keeps the icon present, shows the
// connection state (the module's while its model is fresh, the host's own
// otherwise) in the icon and tooltip, shows balloons, runs the context menu
// and carries out a disconnect by itself while the module is quiet.
// Owner thread only, except SetStatusText, SetStatusWord and
// NotifyStopFailed, which any thread may call.
class TrayIcon final : public os::TrayStatusSink {
 public:
  static constexpr int kAddTimer = 1;
  static constexpr int kPollTimer = 2;
  static constexpr int kHostWatchTimer = 3;
  static constexpr std::uint64_t kFreshMs = 7000;
  static constexpr std::int64_t kHostWatchMs = 5000;
  static constexpr std::size_t kTipUnits = 127;
  static constexpr std::size_t kTitleUnits = 63;
  static constexpr std::size_t kBodyUnits = 255;
  static constexpr int kMaxPolls = 16;

  // `lightTaskbar` tells whether the desktop prefers light (null: dark).
  TrayIcon(std::shared_ptr<os::TrayBackend> backend, std::shared_ptr<os::TrayClock> clock,
           std::function<bool()> lightTaskbar);
  ~TrayIcon() override;

  // Adds the icon; false when the first add failed (it is retried after 1, 3
  // and 10 s, then whenever a tray host appears).
  bool Create(TrayCallbacks callbacks);
  void Destroy();
  // True: quit now; false: hide the window (the one-time hint is shown).
  bool OnMainWindowClose(bool keepRunning);
  void OnDpiChanged();
  // The desktop switched between light and dark.
  void OnThemeChanged();
  bool ShowBalloon(std::u16string_view title, std::u16string_view body);
  void ClearBalloon();

  void SetModel(const os::TrayModel& model) override;
  // The helper's status word, handed over in UTF-16.
  void SetStatusText(std::u16string word, bool busy) override;
  void SetStatusWord(std::string word, bool busy);
  void NotifyStopFailed() override;

  // The context menu's entries for the state shown now; remembered so that a
  // choice acts on what the user saw.
  std::vector<os::TrayMenuEntry> BuildMenu();
  void OnMenuChosen(int id);

  TrayState ShownState();
  TrayState shownState() const { return m_shownState; }
  TrayState hostState() const { return m_hostState; }
  bool added() const { return m_added; }
  bool stopPending() const { return m_stopPending; }
  int statusPollCount() const { return m_statusPollCount; }
  std::u16string TooltipText() const;

  // `text` without the code units past `units`, and without a high surrogate
  // the cut would leave alone.
  static std::u16string Cut(std::u16string_view text, std::size_t units);

 private:
  bool isFresh();
  bool quickModeOn();
  int variantFor(TrayState state) const;
  bool addIcon();
  void scheduleRetry();
  void onAddTimer();
  void watchForHost();
  void onTrayHostChanged(bool present);
  void onTrayHostAppeared();
  void refresh();
  void updateTip();
  bool reloadIcon();
  // Loads the icon of the shown state when another is showing.
  void matchIcon();
  void applyPendingStatus();
  void settleFailedStop();
  void toggle(bool disconnect);
  void onPollTimer();
  void post(void (TrayIcon::*work)());

  std::shared_ptr<os::TrayBackend> m_backend;
  std::shared_ptr<os::TrayClock> m_clock;
  std::function<bool()> m_lightTaskbar;
  std::shared_ptr<TrayIcon*> m_alive;

  std::atomic<bool> m_created{false};
  int m_iconVariant = 1;
  bool m_added = false;
  int m_addRetryCount = 0;
  bool m_canConnect = false;
  std::string m_connStatus;
  std::u16string m_node;
  std::optional<std::uint64_t> m_modelArrivedAt;
  TrayState m_modelState = TrayState::Unknown;
  bool m_closeHintShown = false;
  TrayState m_hostState = TrayState::Unknown;
  bool m_stopPending = false;
  TrayState m_stateBeforeStop = TrayState::Unknown;
  int m_statusPollCount = 0;
  TrayState m_shownState = TrayState::Unknown;
  std::u16string m_detail;
  TrayCallbacks m_callbacks;
  std::vector<os::TrayMenuEntry> m_menu;
  bool m_menuDisconnect = false;

  std::mutex m_statusLock;
  std::string m_pendingStatusWord;
  bool m_pendingBusy = false;
};

}  // namespace vantor::host
