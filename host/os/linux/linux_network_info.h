#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/os/network_info.h"

namespace vantor::os {

// getifaddrs, /sys/class/net and the routing tables under /proc; `root`
// moves "/sys" and "/proc" under another folder (tests).
class LinuxNetworkInfo final : public NetworkInfo {
 public:
  explicit LinuxNetworkInfo(std::string root = "");
  ~LinuxNetworkInfo() override;
  LinuxNetworkInfo(const LinuxNetworkInfo&) = delete;
  LinuxNetworkInfo& operator=(const LinuxNetworkInfo&) = delete;
  std::uint32_t Adapters(std::size_t* bufferBytes, std::vector<NetAdapter>* out) override;
  std::uint32_t Routes(std::vector<NetRoute>* out) override;
  std::uint32_t Forwarding(int family, std::vector<InterfaceForwarding>* out) override;
  std::uint32_t TcpListeners(int family, std::vector<TcpListener>* out) override;
  std::uint32_t WatchChanges(std::function<void()> onChange) override;
  void StopWatching() override;

  // The rows of /proc/net/tcp or tcp6 in state 0A; malformed lines are skipped.
  static std::vector<TcpListener> ParseProcNetTcp(std::string_view text, bool v6);

  // The IANA type of an interface from its ARPHRD type and what /sys says.
  static std::uint32_t IfTypeOf(int arphrd, bool wireless, bool wwan);

 private:
  struct Watch;
  std::string m_root;
  std::mutex m_watchesMutex;
  std::vector<std::unique_ptr<Watch>> m_watches;
};

}  // namespace vantor::os
