#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/shell/host_window.h"

namespace vantor::host {

// The main window until the interface exists: records show, raise and hide,
// logs each forwarded link (by its length; a link may hold a token) and runs
// a poll loop that ends on QuitLoop. SIGTERM and SIGINT reach the loop
// through a self-pipe. One per process.
class HeadlessWindow final : public HostWindow {
 public:
  HeadlessWindow();
  ~HeadlessWindow() override;

  void SetStartedHidden(bool hidden) override { m_startedHidden = hidden; }
  bool Create(const WindowGeometry& geometry, std::u16string_view title) override;
  void Raise() override;
  void Hide() override;
  void DeliverLaunchLink(const std::string& link) override;
  void WatchReadable(int fd, std::function<void()> onReady) override;
  void RunLoop(const std::function<void()>& onQuitSignal) override;
  void QuitLoop() override { m_quit = true; }

  // Where forwarded links go besides the log (the tray channel).
  void SetLinkSink(std::function<void(const std::string&)> sink) { m_linkSink = std::move(sink); }

 private:
  struct Watch {
    int fd;
    std::function<void()> onReady;
  };
  bool m_startedHidden = false;
  bool m_quit = false;
  std::vector<Watch> m_watches;
  std::function<void(const std::string&)> m_linkSink;
};

}  // namespace vantor::host
