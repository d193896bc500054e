/*
 * Keeps one tray icon in step with the connection and turns menu choices into callbacks. State
 * comes from three sources, which `ShownState` ranks: the module's model while fresh, then quick
 * mode, then the host's own state from status words. `refresh` carries the result into
 * `m_shownState`, the icon and the tooltip. Status words from other threads wait under
 * `m_statusLock` and are applied on the owner thread, where the remaining state lives without a
 * lock. `Create` must come before the icon can be added; timers then retry a failed add and follow
 * up a stop the host submitted itself.
 */
#include "host/shell/tray_icon.h"

#include "host/common/text_convert.h"
#include "host/os/tray_clock.h"
#include "host/shell/tray_label_set.h"

namespace vantor::host {

namespace {

constexpr int kToggleId = 1001;
constexpr int kOpenId = 1002;
constexpr int kSubscriptionsId = 1003;
constexpr int kSettingsId = 1004;
constexpr int kQuitId = 1005;

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

std::optional<TrayState> modelWordState(const std::string& word) {
  if (word == "starting") return TrayState::Starting;
  if (word == "running") return TrayState::Running;
  if (word == "stopping") return TrayState::Stopping;
  if (word == "stopped") return TrayState::Stopped;
  return std::nullopt;
}

// The helper's "starting" says nothing the busy flag does not.
std::optional<TrayState> statusWordState(const std::string& word) {
  if (word == "running") return TrayState::Running;
  if (word == "stopping") return TrayState::Stopping;
  if (word == "stopped") return TrayState::Stopped;
  return std::nullopt;
}

const std::u16string& statusLabel(const TrayLabelSet& labels, TrayState state) {
  switch (state) {
    case TrayState::Stopped:
      return labels.statusStopped;
    case TrayState::Starting:
      return labels.statusStarting;
    case TrayState::Running:
      return labels.statusRunning;
    case TrayState::Stopping:
      return labels.statusStopping;
    default:
      return labels.statusUnknown;
  }
}

// The waits are 2 s, 3 s, then 5 s each. With `kMaxPolls` at 16 there are 17 waits, 2 + 3 + 15 × 5
// = 80 s, before `onPollTimer` gives up on a stop.
std::int64_t pollDelayMs(int count) {
  if (count == 0) return 2000;
  if (count == 1) return 3000;
  return 5000;
}

}  // namespace

TrayIcon::TrayIcon(std::shared_ptr<os::TrayBackend> backend, std::shared_ptr<os::TrayClock> clock,
                   std::function<bool()> lightTaskbar)
    : m_backend(std::move(backend)),
      m_clock(std::move(clock)),
      m_lightTaskbar(std::move(lightTaskbar)),
      m_alive(std::make_shared<TrayIcon*>(this)) {}

TrayIcon::~TrayIcon() {
  Destroy();
  // The handlers capture the raw `this`, and `Destroy` leaves them installed, so they are cleared
  // here before the object goes.
  m_backend->SetHandlers({});
}

std::u16string TrayIcon::Cut(std::u16string_view text, std::size_t units) {
  if (text.size() <= units) return std::u16string(text);
  std::size_t keep = units;
  // A cut between the halves of a surrogate pair drops the first half too: with `units` 63 and a
  // high surrogate at index 62, 62 units remain.
  if (keep > 0 && isHighSurrogate(text[keep - 1])) --keep;
  return std::u16string(text.substr(0, keep));
}

bool TrayIcon::Create(TrayCallbacks callbacks) {
  m_callbacks = std::move(callbacks);
  if (m_callbacks.closeHintShown) m_closeHintShown = m_callbacks.closeHintShown();
  os::TrayBackend::Handlers handlers;
  handlers.activated = [this] {
    if (m_callbacks.onActivate) m_callbacks.onActivate();
  };
  handlers.menuOpening = [this] { return BuildMenu(); };
  handlers.menuChosen = [this](int id) { OnMenuChosen(id); };
  handlers.hostChanged = [this](bool present) { onTrayHostChanged(present); };
  m_backend->SetHandlers(std::move(handlers));

  m_iconVariant = variantFor(ShownState());
  m_backend->SetIcon(m_iconVariant);
  // Must precede `addIcon`, which refuses to work while this is false. From here on, status words
  // from other threads are also posted.
  m_created = true;
  if (addIcon()) {
    // A word another thread handed over before `m_created` was set was stored but not posted; this
    // picks it up.
    applyPendingStatus();
    return true;
  }
  scheduleRetry();
  return false;
}

void TrayIcon::Destroy() {
  if (!m_created) return;
  m_created = false;
  m_clock->KillTimer(kAddTimer);
  m_clock->KillTimer(kPollTimer);
  m_clock->KillTimer(kHostWatchTimer);
  if (m_added) {
    m_backend->Remove();
    m_added = false;
  }
}

bool TrayIcon::isFresh() {
  if (!m_modelArrivedAt) return false;
  const std::uint64_t now = m_clock->NowMs();
  // The first test keeps the unsigned subtraction from wrapping if the clock reads earlier than
  // the arrival. A model that arrived at 10,000 is fresh up to and including 17,000.
  return now >= *m_modelArrivedAt && now - *m_modelArrivedAt <= kFreshMs;
}

bool TrayIcon::quickModeOn() { return m_callbacks.isQuickModeOn && m_callbacks.isQuickModeOn(); }

TrayState TrayIcon::ShownState() {
  if (isFresh()) return m_modelState;
  if (quickModeOn()) return TrayState::Running;
  return m_hostState;
}

// Yields 0 for running and 1 for any other state on a dark taskbar, 2 and 3 for the same on a
// light one.
int TrayIcon::variantFor(TrayState state) const {
  const bool light = m_lightTaskbar && m_lightTaskbar();
  return (light ? 2 : 0) + (state == TrayState::Running ? 0 : 1);
}

bool TrayIcon::addIcon() {
  if (!m_created) return false;
  m_backend->SetToolTip(TooltipText());
  m_added = m_backend->Add();
  return m_added;
}

void TrayIcon::scheduleRetry() {
  // Zero means the retries are used up. Counts 0, 1 and 2 wait 1, 3 and 10 s; the next failure
  // finds count 3 and goes over to watching for a host.
  std::int64_t delay = 0;
  if (m_addRetryCount == 0) {
    delay = 1000;
  } else if (m_addRetryCount == 1) {
    delay = 3000;
  } else if (m_addRetryCount == 2) {
    delay = 10000;
  }
  if (delay == 0) {
    watchForHost();
    return;
  }
  ++m_addRetryCount;
  m_clock->SetTimer(kAddTimer, delay, [this] { onAddTimer(); });
}

void TrayIcon::onAddTimer() {
  if (addIcon()) {
    updateTip();
  } else {
    scheduleRetry();
  }
}

// Nothing tells us when a tray host starts, so after the retries we look for
// one now and then, and only while the icon is missing.
void TrayIcon::watchForHost() {
  m_clock->SetTimer(kHostWatchTimer, kHostWatchMs, [this] {
    if (m_added) return;
    if (m_backend->HostAvailable()) {
      onTrayHostAppeared();
    } else {
      watchForHost();
    }
  });
}

// A host that leaves takes the icon with it: until one shows it again,
// closing the window quits, as without a tray. A host that comes gets the
// icon at once, as after the taskbar restarted.
void TrayIcon::onTrayHostChanged(bool present) {
  if (!m_created) return;
  if (present) {
    // A newly present host gets a fresh add, so an icon still counted as added is removed first.
    // The pending retry is stopped as well, or it would add the icon a second time.
    if (m_added) m_backend->Remove();
    m_clock->KillTimer(kAddTimer);
    onTrayHostAppeared();
    return;
  }
  // With no icon there is nothing to lose, so a repeated report does not call `onHostLost` again.
  if (!m_added) return;
  m_added = false;
  m_backend->Remove();
  m_clock->KillTimer(kAddTimer);
  watchForHost();
  if (m_callbacks.onHostLost) m_callbacks.onHostLost();
}

void TrayIcon::onTrayHostAppeared() {
  m_added = false;
  m_addRetryCount = 0;
  if (addIcon()) {
    updateTip();
  } else {
    scheduleRetry();
  }
}

// The detail belongs to the state it was set in and is dropped only when the shown state changes.
// Callers that set a detail therefore do so after this call, followed by `updateTip`.
void TrayIcon::refresh() {
  const TrayState state = ShownState();
  if (state != m_shownState) {
    m_shownState = state;
    m_detail.clear();
  }
  matchIcon();
  updateTip();
}

void TrayIcon::matchIcon() {
  if (m_iconVariant != variantFor(m_shownState)) reloadIcon();
}

void TrayIcon::updateTip() {
  if (m_added) m_backend->SetToolTip(TooltipText());
}

bool TrayIcon::reloadIcon() {
  m_iconVariant = variantFor(m_shownState);
  return m_backend->SetIcon(m_iconVariant);
}

void TrayIcon::OnDpiChanged() {
  if (reloadIcon()) updateTip();
}

void TrayIcon::OnThemeChanged() {
  if (reloadIcon()) updateTip();
}

// Builds label, status and detail within `kTipUnits`. A detail set by the host wins; otherwise the
// node name fills in while running or starting.
std::u16string TrayIcon::TooltipText() const {
  const TrayLabelSet labels = TrayLabelSet::Current();
  std::u16string detail = m_detail;
  if (detail.empty() && (m_shownState == TrayState::Running || m_shownState == TrayState::Starting)) detail = m_node;
  const std::u16string prefix = labels.tooltip + u" \u2014 " + statusLabel(labels, m_shownState);
  if (detail.empty()) return Cut(prefix, kTipUnits);
  std::u16string text = prefix + u" \u00B7 ";
  // Leaves at least one unit of room below, so `room - 1` cannot wrap. If the text before the
  // detail takes 20 units, 107 remain: a detail of 107 fits whole, while one of 108 is cut to 106
  // plus the ellipsis.
  if (text.size() >= kTipUnits) return Cut(prefix, kTipUnits);
  const std::size_t room = kTipUnits - text.size();
  if (detail.size() <= room) return text + detail;
  std::size_t keep = room - 1;
  if (keep > 0 && isHighSurrogate(detail[keep - 1])) --keep;
  return text + detail.substr(0, keep) + u"\u2026";
}

bool TrayIcon::ShowBalloon(std::u16string_view title, std::u16string_view body) {
  if (!m_added) return false;
  return m_backend->ShowMessage(Cut(title, kTitleUnits), Cut(body, kBodyUnits));
}

void TrayIcon::ClearBalloon() {
  if (m_added) m_backend->ClearMessage();
}

bool TrayIcon::OnMainWindowClose(bool keepRunning) {
  // Without an icon a hidden window would have no tray entry to bring it back, so the answer is to
  // quit whatever `keepRunning` says.
  if (!m_added || !keepRunning) return true;
  if (!m_closeHintShown) {
    const TrayLabelSet labels = TrayLabelSet::Current();
    ShowBalloon(labels.closeHintTitle, labels.closeHintBody);
    m_closeHintShown = true;
    if (m_callbacks.markCloseHintShown) m_callbacks.markCloseHintShown();
  }
  return false;
}

void TrayIcon::SetModel(const os::TrayModel& model) {
  m_canConnect = model.canConnect;
  m_connStatus = model.connStatus;
  m_node = model.node;
  m_modelArrivedAt = m_clock->NowMs();
  // An unknown word leaves the previous model state in place, yet the model still counts as newly
  // arrived.
  if (const auto state = modelWordState(model.connStatus)) m_modelState = *state;
  refresh();
}

void TrayIcon::SetStatusText(std::u16string word, bool busy) { SetStatusWord(ToUtf8(word), busy); }

void TrayIcon::SetStatusWord(std::string word, bool busy) {
  {
    // The lock ends with this block because `applyPendingStatus` takes the same non-recursive
    // mutex. Only the latest word is kept: if "stopping" and "stopped" arrive before the posted
    // work runs, only "stopped" is applied.
    std::lock_guard lock(m_statusLock);
    m_pendingStatusWord = std::move(word);
    m_pendingBusy = busy;
  }
  if (m_clock->OnOwnerThread()) {
    applyPendingStatus();
  } else if (m_created) {
    post(&TrayIcon::applyPendingStatus);
  }
}

void TrayIcon::NotifyStopFailed() {
  if (m_clock->OnOwnerThread()) {
    settleFailedStop();
  } else if (m_created) {
    post(&TrayIcon::settleFailedStop);
  }
}

void TrayIcon::post(void (TrayIcon::*work)()) {
  // Posted work may run after the icon is gone. The weak pointer then fails to lock and the work
  // is skipped. It guards only the holder, not the icon, so it relies on destruction and posted
  // work sharing the owner thread.
  std::weak_ptr<TrayIcon*> alive = m_alive;
  m_clock->Post([alive, work] {
    if (const auto self = alive.lock()) ((*self)->*work)();
  });
}

void TrayIcon::applyPendingStatus() {
  std::string word;
  bool busy = false;
  {
    std::lock_guard lock(m_statusLock);
    word = m_pendingStatusWord;
    busy = m_pendingBusy;
  }
  if (const auto state = statusWordState(word)) m_hostState = *state;
  // Busy lifts only an idle or unknown state: "stopped" with busy shows Starting, while "running"
  // or "stopping" with busy stays as it is.
  if (busy && (m_hostState == TrayState::Unknown || m_hostState == TrayState::Stopped)) {
    m_hostState = TrayState::Starting;
  }
  refresh();
}

void TrayIcon::settleFailedStop() {
  // A failure report counts only while a submitted stop is being followed; a late or repeated one
  // changes nothing.
  if (!m_stopPending) return;
  m_stopPending = false;
  m_clock->KillTimer(kPollTimer);
  if (m_hostState == TrayState::Stopping) {
    // Goes back to the state before the stop, such as Running. If that was already Stopping,
    // returning to it would show a stop nobody follows any more, so it becomes Unknown.
    m_hostState = m_stateBeforeStop == TrayState::Stopping ? TrayState::Unknown : m_stateBeforeStop;
  }
  refresh();
  m_detail = TrayLabelSet::Current().disconnectFailed;
  updateTip();
}

std::vector<os::TrayMenuEntry> TrayIcon::BuildMenu() {
  const TrayState state = ShownState();
  const TrayLabelSet labels = TrayLabelSet::Current();
  // Every state but Stopped, Unknown included, offers a disconnect. The choice is stored because
  // the state may change while the menu is open.
  m_menuDisconnect = state != TrayState::Stopped;
  m_menu = {
      {kToggleId, m_menuDisconnect ? labels.disconnect : labels.connect, state != TrayState::Stopping, false},
      {kOpenId, labels.open, true, false},
      {kSubscriptionsId, labels.subscriptions, true, false},
      {kSettingsId, labels.settings, true, false},
      {0, {}, true, true},
      {kQuitId, labels.quit, true, false},
  };
  return m_menu;
}

void TrayIcon::OnMenuChosen(int id) {
  const os::TrayMenuEntry* chosen = nullptr;
  for (const os::TrayMenuEntry& entry : m_menu) {
    // Checked against the menu last built, so an entry that was disabled there is refused even if
    // the state has since changed.
    if (!entry.separator && entry.id == id) chosen = &entry;
  }
  if (chosen == nullptr || !chosen->enabled) return;
  const auto openPage = [this](const std::string& page) {
    if (m_callbacks.onOpenPage) m_callbacks.onOpenPage(page);
  };
  switch (id) {
    case kToggleId:
      toggle(m_menuDisconnect);
      break;
    case kOpenId:
      openPage("home");
      break;
    case kSubscriptionsId:
      openPage("subscriptions");
      break;
    case kSettingsId:
      openPage("settings");
      break;
    case kQuitId:
      if (m_callbacks.onQuit) m_callbacks.onQuit();
      break;
    default:
      break;
  }
}

void TrayIcon::toggle(bool disconnect) {
  const bool quick = quickModeOn();
  const bool fresh = isFresh();
  // A fresh model means the module is responding, so it does the work; a connect also needs its
  // consent through `m_canConnect`. Otherwise a connect calls `onActivate` before `onToggle`, and
  // a disconnect is carried out by the host below.
  if (disconnect ? fresh : fresh && m_canConnect) {
    if (m_callbacks.onToggle) m_callbacks.onToggle();
    return;
  }
  if (!disconnect) {
    if (m_callbacks.onActivate) m_callbacks.onActivate();
    if (m_callbacks.onToggle) m_callbacks.onToggle();
    return;
  }
  const bool ok = quick ? m_callbacks.quickModeFallbackStop && m_callbacks.quickModeFallbackStop()
                        : m_callbacks.submitStop && m_callbacks.submitStop();
  if (ok) {
    m_stateBeforeStop = m_hostState;
    // A quick mode stop is taken as finished once its callback returns true. A submitted stop has
    // only been handed over, so it shows Stopping and is polled until a status word settles it.
    m_hostState = quick ? TrayState::Stopped : TrayState::Stopping;
    m_stopPending = !quick;
    m_detail.clear();
    if (!quick) {
      m_statusPollCount = 0;
      m_clock->SetTimer(kPollTimer, pollDelayMs(0), [this] { onPollTimer(); });
    }
  } else {
    m_detail = TrayLabelSet::Current().disconnectFailed;
  }
  // The detail just set must survive, so no refresh here.
  m_shownState = ShownState();
  matchIcon();
  updateTip();
}

void TrayIcon::onPollTimer() {
  // Ends the follow-up when the module speaks again or a status word has moved the host state on.
  if (isFresh() || m_hostState != TrayState::Stopping) {
    m_stopPending = false;
    return;
  }
  if (m_statusPollCount < kMaxPolls) {
    if (m_callbacks.submitStatus) m_callbacks.submitStatus();
    ++m_statusPollCount;
    m_clock->SetTimer(kPollTimer, pollDelayMs(m_statusPollCount), [this] { onPollTimer(); });
    return;
  }
  m_stopPending = false;
  // After the last poll the outcome is not known, so neither Running nor Stopped is claimed.
  m_hostState = TrayState::Unknown;
  refresh();
  m_detail = TrayLabelSet::Current().disconnectFailed;
  updateTip();
}

}  // namespace vantor::host
