#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vantor {
class MethodReply;
}

namespace vantor::host {

// Calls of one method that arrive while its work item runs share that item's
// answer. Any thread; reply handles are only moved here, never used.
class CallCoalescer final {
 public:
  // True when the caller is the first and must start the work.
  bool Join(const std::string& method, std::shared_ptr<MethodReply> reply);
  // The waiting replies, first caller first; the entry is gone afterwards.
  std::vector<std::shared_ptr<MethodReply>> Take(const std::string& method);

 private:
  std::mutex m_mutex;
  std::map<std::string, std::vector<std::shared_ptr<MethodReply>>> m_waiting;
};

}  // namespace vantor::host
