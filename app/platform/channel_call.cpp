/*
 * Turns the outcome of a method channel call into a plain value or a C++ exception, and converts
 * texts and byte strings to and from the channel's Value. Both call functions await a MethodResult
 * and hand it to replyOf, where success, error and "not implemented" part ways. The converters
 * keep no state.
 */
#include "platform/channel_call.h"

#include "base/async/run_heavy.h"

namespace vantor {

// The text in m_what is built from the members, not the parameters, which have been moved from by
// then. It relies on m_what being declared after the other three.
PlatformException::PlatformException(std::string code, std::optional<std::string> message, Value details)
    : m_code(std::move(code)),
      m_message(std::move(message)),
      m_details(std::move(details)),
      m_what("PlatformException(" + m_code + ", " + (m_message ? *m_message : std::string("null")) + ", " +
             m_details.debugText() + ")") {}

QString PlatformException::messageText() const { return m_message ? QString::fromUtf8(*m_message) : QString(); }

MissingHandlerException::MissingHandlerException(std::string channel, std::string method,
                                                 std::optional<std::string> message)
    : m_channel(std::move(channel)),
      m_method(std::move(method)),
      m_message(std::move(message)),
      m_what("MissingHandlerException(No implementation found for method " + m_method + " on channel " + m_channel +
             ")") {}

namespace {

Value replyOf(const MethodChannel& channel, std::string method, MethodResult result) {
  switch (result.kind) {
    case MethodResult::Kind::Success:
      return std::move(result.result);
    case MethodResult::Kind::Error:
      throw PlatformException(std::move(result.code), std::move(result.message), std::move(result.details));
    case MethodResult::Kind::NotImplemented:
      break;
  }
  // NotImplemented arrives here through the break, so a result that is no success ends in an
  // exception.
  throw MissingHandlerException(channel.name(), std::move(method), std::move(result.message));
}

}  // namespace

QCoro::Task<Value> callChannel(MethodChannel channel, std::string method, Value arguments) {
  // The name is not moved into the call because replyOf still needs it for
  // MissingHandlerException.
  MethodResult result = co_await channel.invokeMethod(method, std::move(arguments));
  co_return replyOf(channel, std::move(method), std::move(result));
}

QCoro::Task<Value> callChannelWithText(MethodChannel channel, std::string method, std::string key, QByteArray utf8) {
  // Only a text longer than kHeavyThreshold takes the off-loop path; one of exactly that size is
  // encoded here. The lambda owns its key and shares the bytes of utf8, so it does not depend on
  // this frame.
  QCoro::Task<MethodResult> call =
      utf8.size() > kHeavyThreshold
          ? channel.invokeMethodOffLoop(method, [key, utf8] { return singleTextArgument(key, utf8); })
          : channel.invokeMethod(method, singleTextArgument(key, utf8));
  MethodResult result = co_await std::move(call);
  co_return replyOf(channel, std::move(method), std::move(result));
}

Value bytesValue(const QByteArray& bytes) { return Value(Value::Bytes(bytes.begin(), bytes.end())); }

std::optional<QByteArray> valueBytes(const Value& value) {
  const Value::Bytes* bytes = value.asBytes();
  if (!bytes) return std::nullopt;
  // Copies the bytes, so the result may outlive the value.
  return QByteArray(reinterpret_cast<const char*>(bytes->data()), static_cast<qsizetype>(bytes->size()));
}

Value textValue(const QString& text) { return Value(text.toStdString()); }

Value utf8TextValue(const QByteArray& utf8) { return Value(utf8.toStdString()); }

Value singleTextArgument(std::string key, const QByteArray& utf8) {
  Value::Map map;
  map.emplace(std::move(key), utf8TextValue(utf8));
  return Value(std::move(map));
}

std::optional<QString> valueText(const Value& value) {
  const std::string* text = value.asString();
  if (!text) return std::nullopt;
  // The explicit length keeps a text with a NUL inside whole.
  return QString::fromUtf8(text->data(), static_cast<qsizetype>(text->size()));
}

}  // namespace vantor
