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
    if (adapters.empty()) return kNoData;
    *out = adapters;
    return 0;
  }
  std::vector<std::size_t> calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::size_t> m_calls;
};

}  // namespace vantor::os
