#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "channels/value.h"

namespace vantor {

namespace detail {
struct MessengerState;
struct BinaryReplyState;
}  // namespace detail

// The answer handle of one binary message. Copies share one answer: the
// first send() is delivered, later ones are ignored with a warning. When the
// last copy goes without an answer, the sender gets "no answer" (as if no
// handler were registered). Main thread only.
class BinaryReply {
 public:
  explicit BinaryReply(std::shared_ptr<detail::BinaryReplyState> state);

  // False (and a warning) when this message was answered already.
  bool send(ByteBuffer envelope) const;
  bool isAnswered() const;

 private:
  std::shared_ptr<detail::BinaryReplyState> m_state;
};

// What making a message off the event loop gives: the bytes to send or, when
// the message could not be made, the answer its sender gets instead (then
// nothing is sent).
struct PreparedMessage {
  ByteBuffer bytes;
  bool isAnswer = false;
};

// One side's view of the messenger: its handlers answer what the other side
// sends; what it sends goes to the other side's handlers.
//
// Messages and answers always travel through the event loop: a handler never
// runs inside the sender's send(), and the answer callback never runs inside
// the handler's BinaryReply::send(). Messages reach a channel's handler in the
// order they were sent. The handler in place when a message arrives takes it.
// Main thread only; the endpoint lives as long as its Messenger.
class MessengerEndpoint final {
 public:
  // Called with the answer's bytes, or with none when no handler took the
  // message (none registered, the messenger gone, or the reply dropped).
  using ReplyCallback = std::function<void(std::optional<ByteBuffer> envelope)>;
  using MessageHandler = std::function<void(ByteBuffer message, BinaryReply reply)>;

  MessengerEndpoint(const MessengerEndpoint&) = delete;
  MessengerEndpoint& operator=(const MessengerEndpoint&) = delete;

  // Registers this side's handler for `channel`, replacing any earlier one;
  // an empty handler removes it.
  void setMessageHandler(const std::string& channel, MessageHandler handler);

  // Sends to the other side's handler of `channel`; `onReply` (may be empty)
  // runs exactly once, later, from the event loop.
  void send(const std::string& channel, ByteBuffer message, ReplyCallback onReply);

  // Like send(), for messages of megabytes: `prepare` makes the message on a
  // worker thread (it owns its inputs and must not touch the loop's), so the
  // copying and first touch of fresh memory never stall the loop. The message
  // keeps the place of this call: messages sent later on `channel` from this
  // side reach the handler after it. A `prepare` that throws gets the sender
  // no answer, with a warning.
  void sendPrepared(const std::string& channel, std::function<PreparedMessage()> prepare, ReplyCallback onReply);

 private:
  friend class Messenger;
  MessengerEndpoint(std::weak_ptr<detail::MessengerState> state, int side) : m_state(std::move(state)), m_side(side) {}

  std::weak_ptr<detail::MessengerState> m_state;
  int m_side;
};

// Our stand-in for the UI engine's messenger: one object shared by the
// application module and the host program, in one process. Each side holds
// its own endpoint, so a channel name can carry calls both ways (each side
// registers its own handler under the same name). Main thread only.
class Messenger final {
 public:
  Messenger();
  ~Messenger();
  Messenger(const Messenger&) = delete;
  Messenger& operator=(const Messenger&) = delete;

  MessengerEndpoint& module() { return m_module; }
  MessengerEndpoint& host() { return m_host; }

 private:
  std::shared_ptr<detail::MessengerState> m_state;
  MessengerEndpoint m_module;
  MessengerEndpoint m_host;
};

}  // namespace vantor
