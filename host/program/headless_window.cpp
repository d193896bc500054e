/*
 * Stands in for a real window: show, raise and hide only write log lines, while RunLoop waits in
 * poll on a signal pipe and the registered descriptors. A signal handler writes one byte to the
 * pipe, and the loop turns that into a call of onQuitSignal on its own thread. The loop itself
 * goes on until m_quit is set.
 */
#include "host/program/headless_window.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "host/bridge/app_log.h"

namespace vantor::host {

namespace {

int g_headlessSignalPipe[2] = {-1, -1};

void onHeadlessQuitSignal(int) {
  // write may change errno, and the interrupted code may not have checked its own errno yet.
  const int saved = errno;
  const char byte = 1;
  (void)!::write(g_headlessSignalPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

HeadlessWindow::HeadlessWindow() {
  // Non-blocking at both ends: the handler must not hang on a full pipe, and the drain loop in
  // RunLoop must stop once the pipe is empty.
  if (g_headlessSignalPipe[0] < 0 && ::pipe2(g_headlessSignalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    struct sigaction action{};
    action.sa_handler = onHeadlessQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
  }
}

HeadlessWindow::~HeadlessWindow() = default;

bool HeadlessWindow::Create(const WindowGeometry& geometry, std::u16string_view) {
  AppLog("窗口(无界面替身):" + std::to_string(geometry.width) + "x" + std::to_string(geometry.height) + " @ " +
         std::to_string(geometry.x) + "," + std::to_string(geometry.y) + (m_startedHidden ? " 托盘启动" : ""));
  return true;
}

void HeadlessWindow::Raise() { AppLog("窗口(无界面替身):显示并提到前面"); }

void HeadlessWindow::Hide() { AppLog("窗口(无界面替身):隐藏"); }

void HeadlessWindow::DeliverLaunchLink(const std::string& link) {
  AppLog("窗口(无界面替身):收到启动链接 " + std::to_string(link.size()) + " 字节");
  if (m_linkSink) m_linkSink(link);
}

void HeadlessWindow::WatchReadable(int fd, std::function<void()> onReady) {
  if (fd >= 0) m_watches.push_back({fd, std::move(onReady)});
}

void HeadlessWindow::RunLoop(const std::function<void()>& onQuitSignal) {
  AppLog("窗口(无界面替身):等待事件");
  while (!m_quit) {
    std::vector<pollfd> fds;
    fds.push_back({g_headlessSignalPipe[0], POLLIN, 0});
    for (const Watch& watch : m_watches) fds.push_back({watch.fd, POLLIN, 0});
    const int ready = ::poll(fds.data(), fds.size(), -1);
    if (ready < 0) {
      // poll is not restarted after a signal, even with SA_RESTART; the next round finds the byte.
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) {
      char drain[16];
      // Three signals before this point leave three bytes but cause one onQuitSignal call.
      while (::read(g_headlessSignalPipe[0], drain, sizeof drain) > 0) {
      }
      onQuitSignal();
    }
    // Slot 0 is the pipe, so fds[i] belongs to m_watches[i - 1]; a watch added by a callback is
    // first polled in the next round.
    for (std::size_t i = 1; i < fds.size() && !m_quit; ++i) {
      if (fds[i].revents != 0) m_watches[i - 1].onReady();
    }
  }
}

}  // namespace vantor::host
