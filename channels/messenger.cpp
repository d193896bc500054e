#include "channels/messenger.h"

#include <QCoreApplication>
#include <QThread>
#include <QtGlobal>

#include <deque>
#include <exception>
#include <map>
#include <utility>

#include "base/async/loop.h"
#include "channels/channel_workers.h"

namespace vantor {

namespace {

void assertMainThread() {
  Q_ASSERT_X(QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread(),
             "Messenger", "channels are used on the main thread only");
}

}  // namespace

namespace detail {

struct BinaryReplyState;

// A message that must wait for one still being made before it goes out.
struct Outgoing {
  std::shared_ptr<BinaryReplyState> reply;
  std::optional<PreparedMessage> made;
};

struct MessengerState {
  // Handlers of the module side [0] and the host side [1], by channel name.
  std::map<std::string, MessengerEndpoint::MessageHandler> handlers[2];
  // What each side has sent on a channel behind a message still being made,
  // in sending order; a channel without such a message has no entry.
  std::map<std::string, std::deque<std::shared_ptr<Outgoing>>> waiting[2];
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

namespace {

// Hands `message` to the `side`'s handler of `channel` from the event loop.
void postDelivery(std::weak_ptr<detail::MessengerState> weak, int side, const std::string& channel,
                  ByteBuffer message, std::shared_ptr<detail::BinaryReplyState> reply) {
  postToLoop([weak = std::move(weak), side, channel, message = std::move(message), reply = std::move(reply)]() mutable {
    // A copy: the handler may replace or remove itself while it runs.
    MessengerEndpoint::MessageHandler handler;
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

// Sends, in order, what waits on `channel` up to the first message still being made.
void flushWaiting(const std::shared_ptr<detail::MessengerState>& state, int fromSide, const std::string& channel) {
  auto queue = state->waiting[fromSide].find(channel);
  if (queue == state->waiting[fromSide].end()) return;
  while (!queue->second.empty() && queue->second.front()->made) {
    std::shared_ptr<detail::Outgoing> next = std::move(queue->second.front());
    queue->second.pop_front();
    if (next->made->isAnswer) {
      next->reply->deliver(std::move(next->made->bytes));
    } else {
      postDelivery(state, 1 - fromSide, channel, std::move(next->made->bytes), std::move(next->reply));
    }
  }
  if (queue->second.empty()) state->waiting[fromSide].erase(queue);
}

}  // namespace

void MessengerEndpoint::send(const std::string& channel, ByteBuffer message, ReplyCallback onReply) {
  assertMainThread();
  auto reply = std::make_shared<detail::BinaryReplyState>(channel, std::move(onReply));
  if (auto state = m_state.lock()) {
    auto queue = state->waiting[m_side].find(channel);
    if (queue != state->waiting[m_side].end()) {
      queue->second.push_back(std::make_shared<detail::Outgoing>(
          detail::Outgoing{std::move(reply), PreparedMessage{std::move(message), false}}));
      return;
    }
  }
  postDelivery(m_state, 1 - m_side, channel, std::move(message), std::move(reply));
}

void MessengerEndpoint::sendPrepared(const std::string& channel, std::function<PreparedMessage()> prepare,
                                     ReplyCallback onReply) {
  assertMainThread();
  auto reply = std::make_shared<detail::BinaryReplyState>(channel, std::move(onReply));
  auto state = m_state.lock();
  // Dropping the reply answers "no answer", as for any message the messenger outlived.
  if (!state) return;
  auto entry = std::make_shared<detail::Outgoing>(detail::Outgoing{std::move(reply), std::nullopt});
  state->waiting[m_side][channel].push_back(entry);
  // The worker holds no reference into the messenger: only the posted step,
  // which runs and dies on the loop, does.
  std::weak_ptr<detail::Outgoing> weakEntry = entry;
  runOnChannelWorker([prepare = std::move(prepare), weakEntry = std::move(weakEntry), weakState = m_state,
                      side = m_side, channel]() mutable {
    std::optional<PreparedMessage> made;
    try {
      // The inputs `prepare` owns are freed here, off the loop, as well.
      made = std::exchange(prepare, nullptr)();
    } catch (const std::exception& e) {
      qWarning("channel %s: a message could not be made: %s", channel.c_str(), e.what());
    } catch (...) {
      qWarning("channel %s: a message could not be made", channel.c_str());
    }
    postToLoop([made = std::move(made), weakEntry = std::move(weakEntry), weakState = std::move(weakState), side,
                channel = std::move(channel)]() mutable {
      auto state = weakState.lock();
      auto entry = weakEntry.lock();
      // The messenger went: its waiting messages were answered "no answer".
      if (!state || !entry) return;
      if (made) {
        entry->made = std::move(made);
      } else {
        // No answer, in its place in the order.
        entry->reply->deliver(std::nullopt);
        auto queue = state->waiting[side].find(channel);
        if (queue != state->waiting[side].end()) {
          std::erase(queue->second, entry);
          if (queue->second.empty()) state->waiting[side].erase(queue);
        }
      }
      flushWaiting(state, side, channel);
    });
  });
}

Messenger::Messenger()
    : m_state(std::make_shared<detail::MessengerState>()), m_module(m_state, 0), m_host(m_state, 1) {}

Messenger::~Messenger() = default;

}  // namespace vantor
