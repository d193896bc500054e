/*
 * Serves network tables from public fields and lets a test fire change callbacks by hand. One
 * mutex guards the queries, the recorded calls and the watcher list. Tests write the public fields
 * without it, so set them before other threads start to query.
 */
#pragma once

#include <mutex>

#include "host/os/network_info.h"

namespace vantor::os {

// A table of adapters. `error` fails every query with that code; `overflows`
// answers "buffer too small" that many times first, asking for `needBytes`.
// Every call's buffer size is recorded.
class FakeNetworkInfo final : public NetworkInfo {
 public:
  std::vector<NetAdapter> adapters;
  std::uint32_t error = 0;
  int overflows = 0;
  std::size_t needBytes = 40000;

  // The size is recorded and `out` cleared before any outcome is chosen, so failed calls count
  // too. With `overflows` at 2, two calls return `kBufferOverflow` and ask for `needBytes`, and
  // the third returns the table. The size passed in is not compared with `needBytes`.
  std::uint32_t Adapters(std::size_t* bufferBytes, std::vector<NetAdapter>* out) override {
    std::lock_guard lock(m_mutex);
    m_calls.push_back(*bufferBytes);
    out->clear();
    if (error != 0) return error;
    if (overflows > 0) {
      --overflows;
      *bufferBytes = needBytes;
      return kBufferOverflow;
    }
    // An empty table is reported as its own code, not as success with no adapters.
    if (adapters.empty()) return kNoData;
    *out = adapters;
    return 0;
  }
  std::vector<std::size_t> calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }

  std::vector<NetRoute> routes;
  std::uint32_t routesError = 0;
  std::uint32_t Routes(std::vector<NetRoute>* out) override {
    std::lock_guard lock(m_mutex);
    if (routesError != 0) return routesError;
    *out = routes;
    return 0;
  }

  std::vector<InterfaceForwarding> forwardingV4, forwardingV6;
  std::uint32_t forwardingV4Error = 0, forwardingV6Error = 0;
  // Only 6 selects the IPv6 data; any other family gets the IPv4 data. On error `out` is left
  // untouched, unlike in `Adapters`.
  std::uint32_t Forwarding(int family, std::vector<InterfaceForwarding>* out) override {
    std::lock_guard lock(m_mutex);
    const std::uint32_t e = family == 6 ? forwardingV6Error : forwardingV4Error;
    if (e != 0) return e;
    *out = family == 6 ? forwardingV6 : forwardingV4;
    return 0;
  }

  std::vector<TcpListener> listenersV4, listenersV6;
  std::uint32_t listenersV4Error = 0, listenersV6Error = 0;
  std::uint32_t TcpListeners(int family, std::vector<TcpListener>* out) override {
    std::lock_guard lock(m_mutex);
    const std::uint32_t e = family == 6 ? listenersV6Error : listenersV4Error;
    if (e != 0) return e;
    *out = family == 6 ? listenersV6 : listenersV4;
    return 0;
  }

  std::uint32_t watchError = 0;
  std::uint32_t WatchChanges(std::function<void()> onChange) override {
    std::lock_guard lock(m_mutex);
    if (watchError != 0) return watchError;
    m_watchers.push_back(std::move(onChange));
    return 0;
  }
  void StopWatching() override {
    std::lock_guard lock(m_mutex);
    m_watchers.clear();
  }
  // One change, as the system would report it.
  void fireChange() {
    // Callbacks run on a copy with the mutex released, so they may query or call `StopWatching`
    // without deadlock. Watchers removed during the loop are still called in this round.
    std::vector<std::function<void()>> watchers;
    {
      std::lock_guard lock(m_mutex);
      watchers = m_watchers;
    }
    for (auto& w : watchers) w();
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::size_t> m_calls;
  std::vector<std::function<void()>> m_watchers;
};

}  // namespace vantor::os
