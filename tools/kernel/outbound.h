#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The outbound objects of the configuration document, as the share-link and
// configuration readers produce them and the URL test reads them.
namespace vantor::kernel {

using Json = nlohmann::ordered_json;

struct TlsOptions {
  bool enabled = false;
  std::string serverName;
  bool insecure = false;
  std::vector<std::string> alpn;
  std::string fingerprint;
  std::string realityPublicKey;
  std::string realityShortId;
};

struct TransportOptions {
  std::string type;  // "", "tcp", "ws", "grpc", "http", "h2", "httpupgrade"
  std::string path;
  std::string host;
  std::string serviceName;
};

// {"name", "type", "server", "server_port"} in that order.
Json baseOutbound(std::string_view type, std::string_view name, std::string_view server, uint16_t port);
// Adds "tls" when enabled and "transport" when not plain TCP.
void addTlsAndTransport(Json& outbound, const TlsOptions& tls, const TransportOptions& transport);

// The proxy types this kernel turns into outbounds.
bool isSupportedNodeType(std::string_view type);
// "direct", "block", "dns", "selector", "urltest" (trimmed, lower-cased).
bool isNonNodeType(std::string_view type);
// Proxy protocols known by name but not carried by this kernel.
bool isOutOfScopeType(std::string_view type);

// "name" when it is a non-blank text, else "tag", else "".
std::string outboundName(const Json& outbound);

// Compact text with malformed UTF-8 replaced.
std::string compactText(const Json& value);

// Arrays and objects nested deeper than this are refused: trees copy and walk
// themselves recursively, so deeper input would overflow the stack.
inline constexpr int kMaxNesting = 512;

// Whether `text` nests arrays and objects at most kMaxNesting deep (brackets
// inside strings do not count). Builds nothing.
bool nestingWithin(std::string_view text);

// The JSON value of `text`, or a discarded value when it is not JSON or nests
// deeper than kMaxNesting.
Json parseJsonText(std::string_view text);

}  // namespace vantor::kernel
