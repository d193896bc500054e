#include "channels/messenger.h"

#include <QCoreApplication>
#include <QThread>
#include <QtGlobal>

#include <exception>
#include <map>

#include "base/async/loop.h"

namespace vantor {

namespace {

void assertMainThread() {
  Q_ASSERT_X(QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread(),
             "Messenger", "channels are used on the main thread only");
}

}  // namespace

namespace detail {

struct MessengerState {
  // Handlers of the module side [0] and the host side [1], by channel name.
  std::map<std::string, MessengerEndpoint::MessageHandler> handlers[2];
};

struct BinaryReplyState {
  std::string channel;
  MessengerEndpoint::ReplyCallback onReply;
  bool answered = false;

  BinaryReplyState(std::string channelName, MessengerEndpoint::ReplyCallback callback)
      : channel(std::move(channelName)), onReply(std::move(callback)) {}
  BinaryReplyState(const BinaryReplyState&) = delete;
  BinaryReplyState& operator=(const BinaryReplyState&) = delete;

  ~BinaryReplyState() {
    if (!answered) deliver(std::nullopt);
  }

  void deliver(std::optional<ByteBuffer> envelope) {
    answered = true;
    // At process exit there is no loop left to answer on.
    if (!onReply || !QCoreApplication::instance()) return;
    postToLoop([callback = std::move(onReply), envelope = std::move(envelope)]() mutable {
      callback(std::move(envelope));
    });
  }
};

}  // namespace detail

BinaryReply::BinaryReply(std::shared_ptr<detail::BinaryReplyState> state) : m_state(std::move(state)) {}

bool BinaryReply::send(ByteBuffer envelope) const {
  assertMainThread();
  if (m_state->answered) {
    qWarning("channel %s: a message was answered twice; the later answer is ignored", m_state->channel.c_str());
    return false;
  }
  m_state->deliver(std::move(envelope));
  return true;
}

bool BinaryReply::isAnswered() const { return m_state->answered; }

void MessengerEndpoint::setMessageHandler(const std::string& channel, MessageHandler handler) {
  assertMainThread();
  auto state = m_state.lock();
  if (!state) return;
  if (handler) {
    state->handlers[m_side][channel] = std::move(handler);
  } else {
    state->handlers[m_side].erase(channel);
  }
}

void MessengerEndpoint::send(const std::string& channel, ByteBuffer message, ReplyCallback onReply) {
  assertMainThread();
  auto reply = std::make_shared<detail::BinaryReplyState>(channel, std::move(onReply));
  postToLoop([weak = m_state, side = 1 - m_side, channel, message = std::move(message), reply]() mutable {
    // A copy: the handler may replace or remove itself while it runs.
    MessageHandler handler;
    if (auto state = weak.lock()) {
      auto it = state->handlers[side].find(channel);
      if (it != state->handlers[side].end()) handler = it->second;
    }
    if (!handler) {
      reply->deliver(std::nullopt);
      return;
    }
    try {
      handler(std::move(message), BinaryReply(std::move(reply)));
    } catch (const std::exception& e) {
      qWarning("channel %s: the message handler threw: %s", channel.c_str(), e.what());
    } catch (...) {
      qWarning("channel %s: the message handler threw", channel.c_str());
    }
  });
}

Messenger::Messenger()
    : m_state(std::make_shared<detail::MessengerState>()), m_module(m_state, 0), m_host(m_state, 1) {}

Messenger::~Messenger() = default;

}  // namespace vantor
