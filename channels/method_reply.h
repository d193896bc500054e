#pragma once

#include <memory>
#include <optional>
#include <string>

#include "channels/method_result.h"
#include "channels/value.h"

namespace vantor {

namespace detail {
struct MethodReplyState;
}

// The answer handle a method-call handler receives. Answer it exactly once,
// now or later (after the handler returned, from any later turn of the event
// loop). Copies share one answer: the first answer is delivered, later ones
// are ignored with a warning and return false. When the last copy goes without
// an answer the caller gets an error with code kChannelErrorCode, so a
// forgotten answer fails loudly instead of hanging the caller or passing for a
// missing feature. Main thread only.
class MethodReply {
 public:
  explicit MethodReply(std::shared_ptr<detail::MethodReplyState> state);

  bool success(Value result = {}) const;
  bool error(std::string code, std::optional<std::string> message = std::nullopt, Value details = {}) const;
  bool notImplemented(std::optional<std::string> message = std::nullopt) const;
  bool answer(MethodResult result) const;

  bool isAnswered() const;

 private:
  std::shared_ptr<detail::MethodReplyState> m_state;
};

}  // namespace vantor
