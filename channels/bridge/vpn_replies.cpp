/*
 * Turns the reply records into JSON text and back. The encoders build the text by hand, which
 * fixes the order of the keys and lets optional ones be left out; strings go through
 * AppendJsonQuoted. The decoders parse with Qt through one shared helper, check for a required key
 * where the record has one, and only then reset the caller's record and fill it. A decode that
 * does not return Ok therefore leaves that record as it was.
 */
#include "channels/bridge/vpn_replies.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

#include "channels/bridge/json_text.h"
#include "channels/bridge/vpn.h"

namespace vantor::bridge::vpn {

namespace {

// Writes `object` only on Ok, and `error` only when the text does not parse. A valid array such as
// [1] is NotObject and leaves `error` alone.
ReplyDecode parseReplyObject(std::string_view text, QJsonObject* object, std::string* error) {
  QJsonParseError parse{};
  const QJsonDocument doc =
      QJsonDocument::fromJson(QByteArray(text.data(), static_cast<qsizetype>(text.size())), &parse);
  if (parse.error != QJsonParseError::NoError) {
    if (error != nullptr) *error = parse.errorString().toStdString();
    return ReplyDecode::NotJson;
  }
  if (!doc.isObject()) return ReplyDecode::NotObject;
  *object = doc.object();
  return ReplyDecode::Ok;
}

// Only a JSON true counts: a missing key, 1 or "true" all read as false.
bool isTrue(const QJsonObject& object, const char* key) { return object.value(QLatin1String(key)) == QJsonValue(true); }

std::string stringOf(const QJsonObject& object, const char* key) {
  const QJsonValue value = object.value(QLatin1String(key));
  return value.isString() ? value.toString().toStdString() : std::string();
}

// A code or detail as text even when a host sent a number or a flag.
std::string looseTextOf(const QJsonObject& object, const char* key) {
  const QJsonValue value = object.value(QLatin1String(key));
  if (value.isString()) return value.toString().toStdString();
  // The number 404 becomes "404". Null, arrays, objects and a missing key fall through to empty
  // text.
  if (value.isDouble()) return QString::number(value.toDouble()).toStdString();
  if (value.isBool()) return value.toBool() ? "true" : "false";
  return {};
}

std::int32_t portOf(const QJsonObject& object) {
  const QJsonValue value = object.value(QLatin1String("port"));
  if (!value.isDouble()) return 0;
  const double port = std::trunc(value.toDouble());
  // The range is checked while the value is still a double, since converting one that does not fit
  // the integer is undefined. 8080.9 gives 8080; 0.5, -1 and 70000 give 0, the record's value for
  // no port.
  return port > 0 && port <= 65535 ? static_cast<std::int32_t>(port) : 0;
}

void appendFlag(std::string& out, bool flag) { out += flag ? "true" : "false"; }

}  // namespace

std::string EncodeQuickResult(const QuickResultReply& reply) {
  std::string out = "{\"ok\":";
  appendFlag(out, reply.ok);
  out += ",\"code\":";
  AppendJsonQuoted(out, reply.code);
  out += ",\"detail\":";
  AppendJsonQuoted(out, reply.detail);
  if (reply.port > 0) out += ",\"port\":" + std::to_string(reply.port);
  out += '}';
  return out;
}

ReplyDecode DecodeQuickResult(std::string_view text, QuickResultReply* out, std::string* error) {
  QJsonObject object;
  const ReplyDecode parsed = parseReplyObject(text, &object, error);
  // No key is required past this point: {} decodes as Ok with `ok` false and empty texts.
  if (parsed != ReplyDecode::Ok) return parsed;
  *out = QuickResultReply{};
  out->ok = isTrue(object, "ok");
  out->code = looseTextOf(object, "code");
  out->detail = looseTextOf(object, "detail");
  out->port = portOf(object);
  return ReplyDecode::Ok;
}

std::string EncodeQuickStatus(const QuickStatusReply& reply) {
  std::string out = "{\"running\":";
  appendFlag(out, reply.running);
  out += ",\"port\":" + std::to_string(reply.port < 0 ? 0 : reply.port);
  out += ",\"proxyIsOurs\":";
  appendFlag(out, reply.proxyIsOurs);
  if (!reply.running && !reply.exitKind.empty()) {
    out += ",\"exitKind\":";
    AppendJsonQuoted(out, reply.exitKind);
  }
  out += '}';
  return out;
}

ReplyDecode DecodeQuickStatus(std::string_view text, QuickStatusReply* out) {
  QJsonObject object;
  const ReplyDecode parsed = parseReplyObject(text, &object, nullptr);
  if (parsed != ReplyDecode::Ok) return parsed;
  // Only the key's presence is tested, so "running":"yes" passes and then reads as false.
  if (!object.contains(QLatin1String("running"))) return ReplyDecode::Incomplete;
  *out = QuickStatusReply{};
  out->running = isTrue(object, "running");
  out->port = portOf(object);
  out->proxyIsOurs = isTrue(object, "proxyIsOurs");
  out->exitKind = stringOf(object, "exitKind");
  return ReplyDecode::Ok;
}

// Appends to `out` without clearing it, so a caller can write the key first. An empty list gives
// [].
void AppendForeignTunnels(std::string& out, const std::vector<ForeignTunnelEntry>& tunnels) {
  out += '[';
  bool first = true;
  for (const ForeignTunnelEntry& tunnel : tunnels) {
    if (!first) out += ',';
    first = false;
    out += "{\"app\":";
    AppendJsonQuoted(out, tunnel.app);
    out += ",\"iface\":";
    AppendJsonQuoted(out, tunnel.iface);
    out += '}';
  }
  out += ']';
}

std::string EncodeTunnelStatus(const TunnelStatusReply& reply) {
  // The test looks at the raw text, not the parsed list, because the raw text alone decides
  // whether tunnels are written. A plain reply is connected, without quotes; with `asked` set it
  // is {"state":"connected","asked":true}.
  if (!reply.asked && reply.phase.empty() && reply.lastExit.empty() && reply.lastExitMsg.empty() &&
      reply.foreignTunnelsRaw.empty()) {
    return reply.state;
  }
  std::string out = "{\"state\":";
  AppendJsonQuoted(out, reply.state);
  if (reply.asked) out += ",\"asked\":true";
  // The key is copied unescaped, so it must be a plain literal. Each call brings its own leading
  // comma, which works because "state" is already written.
  const auto optional = [&out](const char* key, const std::string& value) {
    if (value.empty()) return;
    out += ",\"";
    out += key;
    out += "\":";
    AppendJsonQuoted(out, value);
  };
  optional("phase", reply.phase);
  optional("lastExit", reply.lastExit);
  optional("lastExitMsg", reply.lastExitMsg);
  if (!reply.foreignTunnelsRaw.empty()) {
    out += ",\"foreignTunnels\":";
    AppendForeignTunnels(out, reply.foreignTunnels);
    out += ",\"foreignTunnelsRaw\":";
    AppendJsonQuoted(out, reply.foreignTunnelsRaw);
  }
  out += '}';
  return out;
}

ReplyDecode DecodeTunnelStatus(std::string_view text, TunnelStatusReply* out) {
  // A bare word is the whole reply.
  const std::size_t first = text.find_first_not_of(" \t\n\r");
  // Empty or blank text is no word: it goes on to the parser and comes back as NotJson.
  if (first != std::string_view::npos && text[first] != '{') {
    *out = TunnelStatusReply{};
    out->state = std::string(text);
    return ReplyDecode::Ok;
  }
  QJsonObject object;
  const ReplyDecode parsed = parseReplyObject(text, &object, nullptr);
  if (parsed != ReplyDecode::Ok) return parsed;
  // A number or null under "state" is Incomplete too, unlike the other fields, which fall back to
  // their defaults.
  if (!object.value(QLatin1String("state")).isString()) return ReplyDecode::Incomplete;
  *out = TunnelStatusReply{};
  out->state = stringOf(object, "state");
  out->asked = isTrue(object, "asked");
  out->phase = stringOf(object, "phase");
  out->lastExit = stringOf(object, "lastExit");
  out->lastExitMsg = stringOf(object, "lastExitMsg");
  // A missing or non-array value gives an empty array, so the loop does nothing. Items that are
  // not objects are skipped; an object lacking "app" or "iface" is kept with that text empty.
  for (const QJsonValue& item : object.value(QLatin1String("foreignTunnels")).toArray()) {
    if (!item.isObject()) continue;
    const QJsonObject tunnel = item.toObject();
    out->foreignTunnels.push_back({stringOf(tunnel, "app"), stringOf(tunnel, "iface")});
  }
  out->foreignTunnelsRaw = stringOf(object, "foreignTunnelsRaw");
  return ReplyDecode::Ok;
}

}  // namespace vantor::bridge::vpn
