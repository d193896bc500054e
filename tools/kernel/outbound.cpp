/*
 * Builds the JSON outbound objects shared by the link and configuration readers, answers questions
 * about their types and names, and turns JSON into text and back. baseOutbound starts an object
 * and addTlsAndTransport then extends that same object in place. The three type tests share one
 * normalising lookup. parseJsonText runs the bracket scan first, so the recursive parser only sees
 * text of bounded depth.
 */
#include "outbound.h"

#include "text_codec.h"

#include <array>
#include <algorithm>

namespace vantor::kernel {
namespace {

// Only the argument is normalised, so list entries must be lower case and unpadded: " VMess " is
// looked up as "vmess".
template <size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view type) {
  const std::string t = lowered(trimmed(type));
  return std::find(list.begin(), list.end(), t) != list.end();
}

}  // namespace

Json baseOutbound(std::string_view type, std::string_view name, std::string_view server, uint16_t port) {
  Json o = Json::object();
  o["name"] = std::string(name);
  o["type"] = std::string(type);
  o["server"] = std::string(server);
  o["server_port"] = port;
  return o;
}

void addTlsAndTransport(Json& outbound, const TlsOptions& tls, const TransportOptions& transport) {
  if (tls.enabled) {
    Json t = Json::object();
    t["enabled"] = true;
    if (!tls.serverName.empty()) t["server_name"] = tls.serverName;
    if (tls.insecure) t["insecure"] = true;
    if (!tls.alpn.empty()) t["alpn"] = tls.alpn;
    if (!tls.fingerprint.empty()) t["utls"] = Json{{"enabled", true}, {"fingerprint", tls.fingerprint}};
    if (!tls.realityPublicKey.empty()) {
      Json r = Json::object();
      r["enabled"] = true;
      r["public_key"] = tls.realityPublicKey;
      if (!tls.realityShortId.empty()) r["short_id"] = tls.realityShortId;
      t["reality"] = r;
    }
    // Stored before the transport is looked at, because plain TCP returns early below and must
    // still keep its TLS part.
    outbound["tls"] = t;
  }
  const std::string kind = lowered(transport.type);
  if (kind.empty() || kind == "tcp" || kind == "none") return;
  Json tr = Json::object();
  // Both WebSocket spellings come out as "ws". There the host travels as a Host header, while
  // httpupgrade has a host field of its own.
  if (kind == "ws" || kind == "websocket" || kind == "httpupgrade") {
    tr["type"] = kind == "httpupgrade" ? "httpupgrade" : "ws";
    if (!transport.path.empty()) tr["path"] = transport.path;
    if (!transport.host.empty()) {
      if (kind == "httpupgrade") tr["host"] = transport.host;
      else tr["headers"] = Json{{"Host", transport.host}};
    }
  } else if (kind == "grpc") {
    tr["type"] = "grpc";
    // Links may carry the gRPC service name in the path, so the path fills in when no service name
    // is given.
    tr["service_name"] = !transport.serviceName.empty() ? transport.serviceName : transport.path;
  } else if (kind == "h2" || kind == "http") {
    tr["type"] = "http";
    if (!transport.host.empty()) tr["host"] = Json::array({transport.host});
    if (!transport.path.empty()) tr["path"] = transport.path;
  } else {
    // An unlisted kind keeps just its lower-cased name; path and host are not copied.
    tr["type"] = kind;
  }
  outbound["transport"] = tr;
}

bool isSupportedNodeType(std::string_view type) {
  static constexpr std::array<std::string_view, 7> kTypes{"socks", "http", "shadowsocks", "vmess",
                                                          "vless", "trojan", "hysteria2"};
  return listed(kTypes, type);
}

bool isNonNodeType(std::string_view type) {
  static constexpr std::array<std::string_view, 5> kTypes{"direct", "block", "dns", "selector", "urltest"};
  return listed(kTypes, type);
}

bool isOutOfScopeType(std::string_view type) {
  static constexpr std::array<std::string_view, 13> kTypes{
      "ssr", "shadowsocksr", "snell", "tuic", "hysteria", "wireguard", "anytls",
      "ssh", "mieru", "shadowtls", "tor", "naive", "juicity"};
  return listed(kTypes, type);
}

std::string outboundName(const Json& outbound) {
  if (!outbound.is_object()) return {};
  for (const char* key : {"name", "tag"}) {
    const auto it = outbound.find(key);
    if (it != outbound.end() && it->is_string() && !trimmed(it->get<std::string>()).empty()) {
      // Blankness is tested on the trimmed text, but the name is returned untrimmed, so " a "
      // keeps its spaces.
      return it->get<std::string>();
    }
  }
  return {};
}

std::string compactText(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

bool nestingWithin(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        // Skips the escaped character, so the quote in \" does not end the string.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // The 512th open bracket still passes and the 513th fails.
      if (++depth > kMaxNesting) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A stray closing bracket must not push the depth below zero, or later openings would be
      // undercounted.
      --depth;
    }
  }
  return true;
}

Json parseJsonText(std::string_view text) {
  if (!nestingWithin(text)) return Json(Json::value_t::discarded);
  // With exceptions off, bad text gives a discarded value, for which is_object() is false; callers
  // test that.
  return Json::parse(text.begin(), text.end(), nullptr, false);
}

}  // namespace vantor::kernel
