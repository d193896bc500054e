/*
 * Turns subscription text into a compact JSON array of outbounds. parseSubscriptionText tries the
 * text as a SIP008 document, then as base64 around a list of links, and passes each line to
 * parseShareLink, which picks a reader by scheme. The readers build their objects with
 * baseOutbound and addTlsAndTransport. An entry that cannot be used gives nullopt and is left out,
 * so one bad line does not spoil the others, and input with nothing usable gives "[]".
 */
#include "share_links.h"

#include "outbound.h"
#include "text_codec.h"

#include <optional>

namespace vantor::kernel {
namespace {

struct LinkParts {
  std::string scheme;
  std::string userinfo;  // raw, still percent-encoded
  std::string host;
  // Empty both when the link has no port and when the port is invalid; the readers refuse either
  // case.
  std::optional<uint16_t> port;
  std::vector<std::pair<std::string, std::string>> query;
  std::string fragmentName;
};

std::string fragmentName(std::string_view fragment) {
  std::string spaced;
  for (char c : fragment) {
    // Plus signs become %20 before decoding, so an encoded plus survives: "a+b%2Bc" gives "a b+c".
    if (c == '+') spaced += "%20";
    else spaced.push_back(c);
  }
  if (auto decoded = percentDecode(spaced)) return trimmed(*decoded);
  // Decoding failed, so the raw text is kept as the name, with only the plus signs turned into
  // spaces.
  std::string plain(fragment);
  for (char& c : plain) {
    if (c == '+') c = ' ';
  }
  return trimmed(plain);
}

// scheme://[userinfo@]host[:port][/path][?query][#fragment]
LinkParts splitLink(std::string_view link) {
  LinkParts p;
  // The link must contain "://"; parseShareLink checks that before a reader gets here.
  const size_t sep = link.find("://");
  p.scheme = lowered(link.substr(0, sep));
  std::string_view rest = link.substr(sep + 3);
  // The fragment goes first and the query second, so a '?' in the name or an '@' in a query value
  // is not mistaken for a separator.
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
    p.fragmentName = fragmentName(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    p.query = parseQuery(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  // The last '@' separates the host, so a password may contain one: "u:p@ss@h:1" has the userinfo
  // "u:p@ss". The path is cut only afterwards, which lets a '/' in base64 userinfo through.
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) {
    p.userinfo = std::string(rest.substr(0, at));
    rest = rest.substr(at + 1);
  }
  if (const size_t slash = rest.find('/'); slash != std::string_view::npos) rest = rest.substr(0, slash);
  auto [host, port] = splitHostPort(rest);
  p.host = host;
  if (port) p.port = parsePort(*port);
  return p;
}

// Keys match in any letter case and the first match wins. An absent key and an empty value both
// give "".
std::string queryValue(const LinkParts& p, std::string_view key) {
  for (const auto& [k, v] : p.query) {
    if (lowered(k) == lowered(key)) return v;
  }
  return {};
}

bool truthy(std::string_view value) {
  const std::string v = lowered(trimmed(value));
  return v == "1" || v == "true" || v == "yes";
}

// Unnamed nodes are called after their address. IPv6 hosts get brackets to keep the port readable:
// "::1" and 443 give "[::1]:443".
std::string nameOr(const std::string& name, const std::string& host, uint16_t port) {
  if (!name.empty()) return name;
  return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::vector<std::string> alpnList(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& a : splitOn(text, ',')) {
    // Blank items are dropped, so "h2,,http/1.1" gives two entries.
    if (!trimmed(a).empty()) out.push_back(trimmed(a));
  }
  return out;
}

TransportOptions transportFromQuery(const LinkParts& p) {
  TransportOptions t;
  t.type = queryValue(p, "type");
  t.path = queryValue(p, "path");
  t.host = queryValue(p, "host");
  t.serviceName = queryValue(p, "serviceName");
  return t;
}

std::optional<Json> socksOrHttp(const LinkParts& p) {
  if (p.host.empty() || !p.port) return std::nullopt;
  const bool http = p.scheme == "http" || p.scheme == "https";
  Json o = baseOutbound(http ? "http" : "socks", nameOr(p.fragmentName, p.host, *p.port), p.host, *p.port);
  if (!http) o["version"] = "5";
  if (!p.userinfo.empty()) {
    std::string info = percentDecodeLenient(p.userinfo);
    // A colon marks plain credentials, so base64 is tried only without one, and its result is kept
    // only if it has a colon.
    if (info.find(':') == std::string::npos) {
      // Some panels write the credentials base64-encoded.
      if (auto decoded = base64Decode(info); decoded && decoded->find(':') != std::string::npos) info = *decoded;
    }
    // The first colon splits, so "u:a:b" has the password "a:b". With no colon the whole text is
    // the user name and no password is written.
    const size_t colon = info.find(':');
    o["username"] = info.substr(0, colon);
    if (colon != std::string::npos) o["password"] = info.substr(colon + 1);
  }
  if (p.scheme == "https") {
    TlsOptions tls;
    tls.enabled = true;
    tls.serverName = queryValue(p, "sni");
    tls.insecure = truthy(queryValue(p, "allowInsecure")) || truthy(queryValue(p, "insecure"));
    addTlsAndTransport(o, tls, {});
  }
  return o;
}

std::optional<Json> shadowsocksFrom(std::string method, std::string password, const std::string& host,
                                    std::optional<uint16_t> port, const std::string& name) {
  // An empty password is accepted; method, host and port are required.
  if (method.empty() || host.empty() || !port) return std::nullopt;
  Json o = baseOutbound("shadowsocks", nameOr(name, host, *port), host, *port);
  o["method"] = lowered(method);
  o["password"] = password;
  return o;
}

std::optional<Json> shadowsocks(std::string_view link) {
  const LinkParts p = splitLink(link);
  if (!p.userinfo.empty()) {
    // SIP002: userinfo is base64url("method:password") or, plainly, "method:password".
    std::string info = percentDecodeLenient(p.userinfo);
    // Without a colon the text has to be base64; unlike in socksOrHttp, a failed decode rejects
    // the link.
    if (info.find(':') == std::string::npos) {
      auto decoded = base64Decode(info);
      if (!decoded) return std::nullopt;
      info = *decoded;
    }
    const size_t colon = info.find(':');
    if (colon == std::string::npos) return std::nullopt;
    auto o = shadowsocksFrom(info.substr(0, colon), info.substr(colon + 1), p.host, p.port, p.fragmentName);
    if (!o) return std::nullopt;
    if (const std::string plugin = queryValue(p, "plugin"); !plugin.empty()) {
      // "name;a=1;b=2" gives the plugin "name" and the options "a=1;b=2", split at the first
      // semicolon only.
      const size_t semi = plugin.find(';');
      (*o)["plugin"] = plugin.substr(0, semi);
      if (semi != std::string::npos) (*o)["plugin_opts"] = plugin.substr(semi + 1);
    }
    return o;
  }
  // Legacy: ss://base64(method:password@host:port)#name
  std::string_view body = link.substr(link.find("://") + 3);
  // Name, query and trailing slashes lie outside the base64 text and must go before decoding.
  body = body.substr(0, body.find('#'));
  body = body.substr(0, body.find('?'));
  while (!body.empty() && body.back() == '/') body.remove_suffix(1);
  auto decoded = base64Decode(body);
  if (!decoded) return std::nullopt;
  // The last '@' again, as the password may hold one: "m:p@ss@h:8388" gives the credentials
  // "m:p@ss" and the host "h".
  const size_t at = decoded->rfind('@');
  if (at == std::string::npos) return std::nullopt;
  const std::string cred = decoded->substr(0, at);
  const size_t colon = cred.find(':');
  if (colon == std::string::npos) return std::nullopt;
  auto [host, port] = splitHostPort(decoded->substr(at + 1));
  // splitLink serves only for the name here; its host and userinfo mean nothing for a base64 body.
  return shadowsocksFrom(cred.substr(0, colon), cred.substr(colon + 1), host,
                         port ? parsePort(*port) : std::nullopt, splitLink(link).fragmentName);
}

// Fields such as the port appear as numbers or as strings, and 443 and "443" both give "443".
// Other kinds, such as null or true, count as absent.
std::string jsonText(const Json& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<long long>());
  return {};
}

std::optional<Json> vmess(std::string_view link) {
  std::string_view body = link.substr(link.find("://") + 3);
  body = body.substr(0, body.find('#'));
  auto decoded = base64Decode(body);
  if (!decoded) return std::nullopt;
  const Json doc = parseJsonText(*decoded);
  if (!doc.is_object()) return std::nullopt;
  const std::string host = jsonText(doc, "add");
  const auto port = parsePort(jsonText(doc, "port"));
  const std::string uuid = jsonText(doc, "id");
  if (host.empty() || !port || uuid.empty()) return std::nullopt;
  Json o = baseOutbound("vmess", nameOr(trimmed(jsonText(doc, "ps")), host, *port), host, *port);
  o["uuid"] = uuid;
  const std::string security = jsonText(doc, "scy");
  o["security"] = security.empty() ? "auto" : security;
  // An absent or unreadable "aid" counts as 0.
  o["alter_id"] = parseInteger(jsonText(doc, "aid")).value_or(0);
  TlsOptions tls;
  const std::string tlsMode = lowered(jsonText(doc, "tls"));
  // The options below are filled in regardless; addTlsAndTransport ignores them while `enabled` is
  // false.
  tls.enabled = tlsMode == "tls";
  // With no "sni", the transport's host serves as the TLS server name.
  tls.serverName = jsonText(doc, "sni").empty() ? jsonText(doc, "host") : jsonText(doc, "sni");
  tls.alpn = alpnList(jsonText(doc, "alpn"));
  tls.fingerprint = jsonText(doc, "fp");
  TransportOptions tr;
  tr.type = jsonText(doc, "net");
  tr.path = jsonText(doc, "path");
  tr.host = jsonText(doc, "host");
  addTlsAndTransport(o, tls, tr);
  return o;
}

std::optional<Json> vlessOrTrojan(const LinkParts& p) {
  if (p.host.empty() || !p.port || p.userinfo.empty()) return std::nullopt;
  const bool trojan = p.scheme == "trojan";
  Json o = baseOutbound(trojan ? "trojan" : "vless", nameOr(p.fragmentName, p.host, *p.port), p.host, *p.port);
  const std::string secret = percentDecodeLenient(p.userinfo);
  if (trojan) {
    o["password"] = secret;
  } else {
    o["uuid"] = secret;
    if (const std::string flow = queryValue(p, "flow"); !flow.empty()) o["flow"] = flow;
  }
  const std::string security = lowered(queryValue(p, "security"));
  TlsOptions tls;
  // Trojan has TLS unless the link says "none", so an absent value turns it on; VLESS needs one of
  // the three modes by name.
  tls.enabled = trojan ? security != "none" : (security == "tls" || security == "reality" || security == "xtls");
  tls.serverName = queryValue(p, "sni").empty() ? queryValue(p, "peer") : queryValue(p, "sni");
  tls.insecure = truthy(queryValue(p, "allowInsecure")) || truthy(queryValue(p, "insecure"));
  tls.alpn = alpnList(queryValue(p, "alpn"));
  tls.fingerprint = queryValue(p, "fp");
  if (security == "reality") {
    tls.realityPublicKey = queryValue(p, "pbk");
    tls.realityShortId = queryValue(p, "sid");
    // Reality cannot work without the server's public key, so such a link is refused; the short id
    // may be empty.
    if (tls.realityPublicKey.empty()) return std::nullopt;
  }
  addTlsAndTransport(o, tls, transportFromQuery(p));
  return o;
}

std::optional<Json> hysteria2(const LinkParts& p) {
  if (p.host.empty() || !p.port || p.userinfo.empty()) return std::nullopt;
  Json o = baseOutbound("hysteria2", nameOr(p.fragmentName, p.host, *p.port), p.host, *p.port);
  o["password"] = percentDecodeLenient(p.userinfo);
  // "none" is treated like an absent obfs, so no object is written for it.
  if (const std::string obfs = queryValue(p, "obfs"); !obfs.empty() && lowered(obfs) != "none") {
    o["obfs"] = Json{{"type", obfs}, {"password", queryValue(p, "obfs-password")}};
  }
  TlsOptions tls;
  tls.enabled = true;
  tls.serverName = queryValue(p, "sni");
  tls.insecure = truthy(queryValue(p, "insecure")) || truthy(queryValue(p, "allowInsecure"));
  tls.alpn = alpnList(queryValue(p, "alpn"));
  addTlsAndTransport(o, tls, {});
  return o;
}

std::optional<Json> parseShareLink(std::string_view link) {
  const size_t sep = link.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  const std::string scheme = lowered(link.substr(0, sep));
  // These two get the raw link, because their body may be one base64 text that does not split into
  // user, host and port.
  if (scheme == "vmess") return vmess(link);
  if (scheme == "ss") return shadowsocks(link);
  const LinkParts p = splitLink(link);
  if (scheme == "socks" || scheme == "socks5" || scheme == "http" || scheme == "https") return socksOrHttp(p);
  if (scheme == "vless" || scheme == "trojan") return vlessOrTrojan(p);
  if (scheme == "hysteria2" || scheme == "hy2") return hysteria2(p);
  return std::nullopt;
}

// {"version": 1, "servers": [{"server", "server_port", "method", "password", "remarks", ...}]}
std::optional<Json> sip008(std::string_view text) {
  // Saves a parse for ordinary link lists. The text must arrive trimmed, as leading space would
  // hide the brace.
  if (text.empty() || text.front() != '{') return std::nullopt;
  const Json doc = parseJsonText(text);
  if (!doc.is_object() || !doc.contains("servers") || !doc["servers"].is_array()) return std::nullopt;
  Json out = Json::array();
  for (const auto& s : doc["servers"]) {
    if (!s.is_object()) continue;
    auto o = shadowsocksFrom(jsonText(s, "method"), jsonText(s, "password"), jsonText(s, "server"),
                             parsePort(jsonText(s, "server_port")), trimmed(jsonText(s, "remarks")));
    if (!o) continue;
    if (const std::string plugin = jsonText(s, "plugin"); !plugin.empty()) {
      (*o)["plugin"] = plugin;
      (*o)["plugin_opts"] = jsonText(s, "plugin_opts");
    }
    out.push_back(*o);
  }
  // An empty array is still a result: a SIP008 document without usable servers ends as "[]" and is
  // not tried as links.
  return out;
}

}  // namespace

std::string parseSubscriptionText(std::string_view input) {
  // The byte-order mark is removed first; left in front, it would hide the opening brace or spoil
  // the first link's scheme.
  if (input.substr(0, 3) == "\xEF\xBB\xBF") input.remove_prefix(3);
  std::string text = trimmed(input);
  if (auto servers = sip008(text)) return compactText(*servers);
  // Text that already shows a link is not decoded. A decoded text replaces it only if it contains
  // a link itself.
  if (!text.empty() && text.find("://") == std::string::npos) {
    if (auto decoded = base64Decode(text); decoded && decoded->find("://") != std::string::npos) text = *decoded;
  }
  Json out = Json::array();
  size_t start = 0;
  // When no line end is left, start becomes size + 1 and the loop ends. "a\r\nb" yields "a", ""
  // and "b", and the empty piece is skipped.
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string line = trimmed(std::string_view(text).substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == '#' || line.rfind("//", 0) == 0) continue;
    if (auto o = parseShareLink(line)) out.push_back(std::move(*o));
  }
  return compactText(out);
}

}  // namespace vantor::kernel
