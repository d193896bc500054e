/*
 * Groups waiting replies by method name under one mutex. Join creates the entry for the first
 * caller only, and Take removes it, so the next Join after a Take starts new work.
 */
#include "host/channel/call_coalescer.h"

namespace vantor::host {

bool CallCoalescer::Join(const std::string& method, std::shared_ptr<MethodReply> reply) {
  std::lock_guard lock(m_mutex);
  auto [it, created] = m_waiting.try_emplace(method);
  it->second.push_back(std::move(reply));
  return created;
}

std::vector<std::shared_ptr<MethodReply>> CallCoalescer::Take(const std::string& method) {
  std::lock_guard lock(m_mutex);
  const auto it = m_waiting.find(method);
  if (it == m_waiting.end()) return {};
  std::vector<std::shared_ptr<MethodReply>> replies = std::move(it->second);
  m_waiting.erase(it);
  return replies;
}

}  // namespace vantor::host
