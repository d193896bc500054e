#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <optional>
#include <string>

#include "channels/method_channel.h"
#include "channels/value.h"

namespace vantor {

// The host answered a call with an error: its code, message and details.
// Text form "PlatformException(<code>, <message or null>, <details>)".
class PlatformException final : public std::exception {
 public:
  PlatformException(std::string code, std::optional<std::string> message, Value details = {});

  const std::string& code() const { return m_code; }
  const std::optional<std::string>& message() const { return m_message; }
  const Value& details() const { return m_details; }
  QString codeText() const { return QString::fromStdString(m_code); }
  // The message as text; "" when there is none.
  QString messageText() const;
  const char* what() const noexcept override { return m_what.c_str(); }
  QString typeName() const { return QStringLiteral("PlatformException"); }

 private:
  std::string m_code;
  std::optional<std::string> m_message;
  Value m_details;
  std::string m_what;
};

// Nothing on the other side took the call: no handler for the channel, or
// one that does not know the method. Text form
// "MissingHandlerException(No implementation found for method <method> on channel <channel>)".
class MissingHandlerException final : public std::exception {
 public:
  MissingHandlerException(std::string channel, std::string method, std::optional<std::string> message = std::nullopt);

  const std::string& channel() const { return m_channel; }
  const std::string& method() const { return m_method; }
  const std::optional<std::string>& message() const { return m_message; }
  const char* what() const noexcept override { return m_what.c_str(); }
  QString typeName() const { return QStringLiteral("MissingHandlerException"); }

 private:
  std::string m_channel;
  std::string m_method;
  std::optional<std::string> m_message;
  std::string m_what;
};

// Calls `method` and gives the reply's value; an error answer throws
// PlatformException, a "not implemented" answer MissingHandlerException.
// No time limit: it completes when the other side answers.
QCoro::Task<Value> callChannel(MethodChannel channel, std::string method, Value arguments = {});

// callChannel with the arguments singleTextArgument(key, utf8). A text of
// megabytes (a kernel configuration) is copied and encoded off the event
// loop; the call still takes its place in the channel's order at once.
QCoro::Task<Value> callChannelWithText(MethodChannel channel, std::string method, std::string key, QByteArray utf8);

// Conversions at the channel border: texts travel as UTF-8 (malformed bytes
// are replaced when read), byte strings as bytes. A value of another type
// gives none.
Value bytesValue(const QByteArray& bytes);
std::optional<QByteArray> valueBytes(const Value& value);
Value textValue(const QString& text);
// A text already in UTF-8 (a kernel document), passed on as it stands.
Value utf8TextValue(const QByteArray& utf8);
// A map of the one entry `key` → `utf8` as text. Built in place: a map from an
// initializer list would copy a configuration of megabytes once more.
Value singleTextArgument(std::string key, const QByteArray& utf8);
std::optional<QString> valueText(const Value& value);

}  // namespace vantor
