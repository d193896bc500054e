/*
 * Keeps the binary reply, the names used in messages and the answered flag in one shared place.
 */
#pragma once

#include <string>

#include "channels/messenger.h"

namespace vantor::detail {

// Shared by every copy of one MethodReply.
struct MethodReplyState {
  BinaryReply binary;
  std::string channel;
  std::string method;
  bool answered = false;

  MethodReplyState(BinaryReply reply, std::string channelName, std::string methodName)
      : binary(std::move(reply)), channel(std::move(channelName)), method(std::move(methodName)) {}
  // Not copyable: a copy would have its own flag, and its destructor could report an answered call
  // as dropped.
  MethodReplyState(const MethodReplyState&) = delete;
  MethodReplyState& operator=(const MethodReplyState&) = delete;
  ~MethodReplyState();
};

}  // namespace vantor::detail
