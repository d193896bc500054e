/*
 * Classifies network adapters by their type number, their state flags and searches in fixed word
 * tables. IsTunnelAdapter and IsUplink both rest on the pseudo-tunnel check and on
 * HasTunnelKeyword, while AppOf walks a table of its own to turn a name and description into a
 * program name. The text is lowered before it is compared, so a table entry has to be in lower
 * case to match at all.
 */
#include "host/netprobe/adapter_rules.h"

#include "host/sysproxy/proxy_text.h"

namespace vantor::netprobe {

// sizeof counts the terminating zero, so 38 characters give 39. Only the length is checked here;
// the value must also be in lower case, because IsOwnAdapter compares it with a lowered name.
static_assert(sizeof(VANTOR_OWN_ADAPTER_GUID) == 39, "an interface GUID is 38 characters in braces");
const std::string_view OwnAdapterGuid = VANTOR_OWN_ADAPTER_GUID;

// The order of rows does not matter, since the answer is only yes or no. The count does: with
// fewer than 30 rows the rest would be empty Contains keywords, which are found in every text.
// "meta" asks for equality because as a part it would also hit words such as "metadata".
const TunnelKeyword kTunnelKeywords[30] = {
    {"wintun", NeedleMatch::Contains},      {"wireguard", NeedleMatch::Contains},
    {"tap-windows", NeedleMatch::Contains}, {"tap-win32", NeedleMatch::Contains},
    {"tap0901", NeedleMatch::Contains},     {"openvpn", NeedleMatch::Contains},
    {"ovpn-dco", NeedleMatch::Contains},    {"tailscale", NeedleMatch::Contains},
    {"zerotier", NeedleMatch::Contains},    {"vantor", NeedleMatch::Contains},
    {"pellamor", NeedleMatch::Contains},    {"quillet", NeedleMatch::Contains},
    {"sing-tun", NeedleMatch::Contains},    {"singbox", NeedleMatch::Contains},
    {"sing-box", NeedleMatch::Contains},    {"xray_tun", NeedleMatch::Contains},
    {"clash", NeedleMatch::Contains},       {"mihomo", NeedleMatch::Contains},
    {"nekoray", NeedleMatch::Contains},     {"neko-tun", NeedleMatch::Contains},
    {"throne", NeedleMatch::Contains},       {"hiddify", NeedleMatch::Contains},
    {"flclash", NeedleMatch::Contains},     {"karing", NeedleMatch::Contains},
    {"astrill", NeedleMatch::Contains},     {"letsvpn", NeedleMatch::Contains},
    {"atrust", NeedleMatch::Contains},      {"sangfor", NeedleMatch::Contains},
    {"easyconnect", NeedleMatch::Contains}, {"meta", NeedleMatch::Equals},
};

// AppOf takes the first row that hits, so order matters: "flclash" stands before "clash", which it
// contains. "sing-tun" comes after several client names, so an adapter named "karing" with
// "sing-tun" in its description is still given to the client.
const AdapterProgramRow kAdapterPrograms[29] = {
    {"pellamor", "Pellamor", NeedleMatch::Contains},
    {"quillet", "Quillet", NeedleMatch::Contains},
    {"flclash", "FlClash", NeedleMatch::Contains},
    {"meta", "Clash", NeedleMatch::Equals},
    {"meta tunnel", "Clash", NeedleMatch::Contains},
    {"mihomo", "Clash", NeedleMatch::Contains},
    {"clash", "Clash", NeedleMatch::Contains},
    {"nyanpasu", "Clash", NeedleMatch::Contains},
    {"singbox", "v2rayN/sing-box", NeedleMatch::Contains},
    {"sing-box", "v2rayN/sing-box", NeedleMatch::Contains},
    {"xray", "v2rayN/sing-box", NeedleMatch::Contains},
    {"v2ray", "v2rayN/sing-box", NeedleMatch::Contains},
    {"nekoray", "NekoRay", NeedleMatch::Contains},
    {"nekobox", "NekoRay", NeedleMatch::Contains},
    {"neko-tun", "NekoRay", NeedleMatch::Contains},
    {"throne", "Throne", NeedleMatch::Contains},
    {"hiddify", "Hiddify", NeedleMatch::Contains},
    {"karing", "Karing", NeedleMatch::Contains},
    {"sing-tun", "v2rayN/sing-box", NeedleMatch::Contains},
    {"tailscale", "Tailscale", NeedleMatch::Contains},
    {"zerotier", "ZeroTier", NeedleMatch::Contains},
    {"wireguard", "WireGuard", NeedleMatch::Contains},
    {"openvpn", "OpenVPN", NeedleMatch::Contains},
    {"ovpn-dco", "OpenVPN", NeedleMatch::Contains},
    {"astrill", "Astrill", NeedleMatch::Contains},
    {"letsvpn", "LetsVPN", NeedleMatch::Contains},
    {"atrust", "aTrust", NeedleMatch::Contains},
    {"easyconnect", "EasyConnect", NeedleMatch::Contains},
    {"sangfor", "EasyConnect", NeedleMatch::Contains},
};

const std::string_view kPseudoTunnelWords[5] = {"teredo", "6to4", "isatap", "ip-https", "iphttps"};
// The bracket in the last two words keeps the letters "wsl" from matching inside some other word.
const std::string_view kVirtualMachineWords[8] = {"hyper-v", "vethernet", "vmware",     "virtualbox",
                                                  "vbox",    "parallels", "(wsl", "wsl)"};

namespace {

// The bar keeps a word from matching across the join: name "Hyper" and description "-V" give
// "hyper|-v", which does not contain "hyper-v".
std::string testText(const AdapterFacts& a) { return AsciiLower(a.name) + "|" + AsciiLower(a.description); }

template <std::size_t N>
bool containsAny(std::string_view text, const std::string_view (&words)[N]) {
  for (const std::string_view w : words) {
    if (text.find(w) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes outside A-Z, such as those of multi-byte UTF-8 characters, stay as they are, and the
    // result does not depend on the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

namespace NetworkAdapters {

bool HasTunnelKeyword(std::string_view name, std::string_view description) {
  const std::string n = AsciiLower(sysproxy::TrimBlanks(name));
  // Equals keywords are held against the trimmed name alone, in a pass of their own: the joined
  // text below has a bar in it and could not equal them. Name "Meta" hits here, "Meta 2" does not.
  for (const TunnelKeyword& k : kTunnelKeywords) {
    if (k.match == NeedleMatch::Equals && n == k.keyword) return true;
  }
  const std::string text = n + "|" + AsciiLower(description);
  for (const TunnelKeyword& k : kTunnelKeywords) {
    if (k.match == NeedleMatch::Contains && text.find(k.keyword) != std::string::npos) return true;
  }
  return false;
}

}  // namespace NetworkAdapters

namespace AdapterRules {

// One sign of the three is enough. The name must be the whole word, while the description only has
// to contain it, so an adapter named "vantor 2" needs the GUID or the description to count.
bool IsOwnAdapter(const AdapterFacts& a) {
  if (AsciiLower(a.adapterName) == OwnAdapterGuid) return true;
  if (AsciiLower(a.name) == "vantor") return true;
  return AsciiLower(a.description).find("vantor") != std::string::npos;
}

bool IsPseudoTunnel(const AdapterFacts& a) { return containsAny(testText(a), kPseudoTunnelWords); }

bool IsVirtualMachineAdapter(const AdapterFacts& a) { return containsAny(testText(a), kVirtualMachineWords); }

bool IsTunnelAdapter(const AdapterFacts& a) {
  // These exclusions must come before the type test: a Teredo adapter of type 131 would otherwise
  // count as a tunnel.
  if (IsPseudoTunnel(a) || IsVirtualMachineAdapter(a)) return false;
  if (a.ifType == kIfTypePpp || a.ifType == kIfTypePropVirtual || a.ifType == kIfTypeTunnel) return true;
  return NetworkAdapters::HasTunnelKeyword(a.name, a.description);
}

bool IsUplink(const AdapterFacts& a) {
  if (!a.up || !a.hasGateway || !a.hasUnicast) return false;
  // PPP is not in this list, so an adapter of type 23 with a gateway can be an uplink here
  // although IsTunnelAdapter may call it a tunnel. The two answers are not opposites.
  if (a.ifType == kIfTypeLoopback || a.ifType == kIfTypePropVirtual || a.ifType == kIfTypeTunnel) return false;
  return !IsPseudoTunnel(a) && !NetworkAdapters::HasTunnelKeyword(a.name, a.description);
}

std::string AppOf(std::string_view name, std::string_view description) {
  const std::string n = AsciiLower(sysproxy::TrimBlanks(name));
  const std::string d = AsciiLower(description);
  for (const AdapterProgramRow& row : kAdapterPrograms) {
    // Equals rows look at the trimmed name only; Contains rows search name and description
    // separately, so a needle cannot match across the two.
    const bool hit = row.match == NeedleMatch::Equals
                         ? n == row.needle
                         : (n.find(row.needle) != std::string::npos || d.find(row.needle) != std::string::npos);
    if (hit) return std::string(row.program);
  }
  return {};
}

}  // namespace AdapterRules

}  // namespace vantor::netprobe
