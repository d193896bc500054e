#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace vantor::os {

// Failure injection for the fakes: each operation (by name) can fail the
// next n calls or every call with a chosen Windows error; calls are counted.
class FailurePlan {
 public:
  void failNext(const std::string& op, std::uint32_t code, int times = 1) {
    std::lock_guard lock(m_mutex);
    m_next[op] = {code, times};
  }
  // Lets `skip` calls pass, then fails one.
  void failAfter(const std::string& op, std::uint32_t code, int skip) {
    std::lock_guard lock(m_mutex);
    m_after[op] = {code, skip};
  }
  void failAlways(const std::string& op, std::uint32_t code) {
    std::lock_guard lock(m_mutex);
    m_always[op] = code;
  }
  void clear(const std::string& op) {
    std::lock_guard lock(m_mutex);
    m_next.erase(op);
    m_after.erase(op);
    m_always.erase(op);
  }
  // Counts the call and tells the error it must fail with (0: none).
  std::uint32_t take(const std::string& op) {
    std::lock_guard lock(m_mutex);
    ++m_calls[op];
    if (auto it = m_next.find(op); it != m_next.end() && it->second.second > 0) {
      const std::uint32_t code = it->second.first;
      if (--it->second.second == 0) m_next.erase(it);
      return code;
    }
    if (auto it = m_after.find(op); it != m_after.end()) {
      if (it->second.second-- == 0) {
        const std::uint32_t code = it->second.first;
        m_after.erase(it);
        return code;
      }
    }
    if (auto it = m_always.find(op); it != m_always.end()) return it->second;
    return 0;
  }
  int calls(const std::string& op) const {
    std::lock_guard lock(m_mutex);
    auto it = m_calls.find(op);
    return it == m_calls.end() ? 0 : it->second;
  }

 private:
  mutable std::mutex m_mutex;
  std::map<std::string, std::pair<std::uint32_t, int>> m_next;
  std::map<std::string, std::pair<std::uint32_t, int>> m_after;
  std::map<std::string, std::uint32_t> m_always;
  std::map<std::string, int> m_calls;
};

}  // namespace vantor::os
