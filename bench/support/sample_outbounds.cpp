/*
 * Builds one node's outbound JSON from its index alone, so the same index gives the same text in
 * every run.
 */
#include "sample_outbounds.h"

#include <string>

namespace vantor::bench {

QString sampleTag(int i) { return QStringLiteral("香港 HK %1 🇭🇰").arg(i); }

nlohmann::ordered_json sampleOutbound(int i) {
  // The ordered variant keeps keys as they are assigned below; plain nlohmann::json would sort
  // them by name.
  nlohmann::ordered_json o;
  o["type"] = "vless";
  o["tag"] = sampleTag(i).toStdString();
  o["server"] = "node" + std::to_string(i) + ".example.net";
  // Ports repeat every 100 nodes: 0 gives 443, 99 gives 542, and 100 gives 443 again.
  o["server_port"] = 443 + (i % 100);
  o["uuid"] = "b831381d-6324-4d53-ad4f-8cda48b30811";
  o["flow"] = "xtls-rprx-vision";
  o["tls"] = {{"enabled", true},
              {"server_name", "cdn" + std::to_string(i) + ".example.org"},
              {"utls", {{"enabled", true}, {"fingerprint", "chrome"}}},
              {"reality", {{"enabled", true}, {"public_key", std::string(43, 'k')}, {"short_id", "0123abcd"}}}};
  o["transport"] = {{"type", "ws"}, {"path", "/path/" + std::to_string(i)}, {"headers", {{"Host", "cdn.example.org"}}}};
  return o;
}

}  // namespace vantor::bench
