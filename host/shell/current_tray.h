#pragma once

#include <atomic>
#include <string>

#include "host/os/tray_status_sink.h"

namespace vantor::helper {
struct Response;
}

namespace vantor::host {

class TrayIcon;

// The process's published tray: set and withdrawn by atomic exchange, read by
// helper replies on worker threads. As an os::TrayStatusSink it hands status words
// and models to the tray published at that moment, and drops them while none
// is. Any thread.
class CurrentTray final : public os::TrayStatusSink {
 public:
  // The tray published before.
  host::TrayIcon* Publish(host::TrayIcon* tray) { return m_tray.exchange(tray); }
  host::TrayIcon* Load() const { return m_tray.load(); }

  void SetStatusText(std::u16string word, bool busy) override;
  void SetModel(const os::TrayModel& model) override;
  void NotifyStopFailed() override;

 private:
  std::atomic<host::TrayIcon*> m_tray{nullptr};
};

// The completions of the tray's own "stop" and "status" requests, on the
// helper transport's lane thread; `busy` tells whether helper calls are in
// flight. Each step reads the current tray anew and is skipped without one.
void OnTrayStopReply(const CurrentTray& current, const helper::Response& completion, bool busy);
void OnTrayStatusReply(const CurrentTray& current, const helper::Response& completion, bool busy);

}  // namespace vantor::host
