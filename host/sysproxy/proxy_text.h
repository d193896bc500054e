#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Text rules of the system-proxy work: small helpers, the proxy-server text
// rules, the server and bypass texts the program writes, and detail items.
namespace vantor::sysproxy {

// Without leading and trailing space, TAB, LF and CR.
std::string TrimBlanks(std::string_view text);
// The pieces between the separators, empty pieces kept.
std::vector<std::string> SplitOnChar(std::string_view text, char c);
std::string DecimalText(std::uint32_t n);
bool IsValidPort(std::int64_t n);
// Joins with one backslash (Windows spelling).
std::string JoinPath(std::string_view folder, std::string_view name);
bool IsAsciiText(std::string_view text);

// Appends an item with one blank in front when the detail is not empty; an
// empty item adds nothing.
void AppendDetailItem(std::string& detail, std::string_view item);
// "op=<name> err=<n>".
std::string OpDetail(std::string_view name, std::uint32_t err);

struct HostPort {
  bool ok = false;
  std::string host;
  std::int32_t port = 0;
};

namespace ProxyServerText {
bool IsLoopbackHost(std::string_view host);
HostPort ParseHostPort(std::string_view text);
bool AllLoopbackOnPort(std::string_view server, std::int64_t port);
bool PointsAtOwnPorts(std::string_view server, const std::vector<std::int32_t>& ports);
bool AllLoopback(std::string_view server);
bool PacOnLoopback(std::string_view url);
}  // namespace ProxyServerText

// "127.0.0.1:<port>" for 1..65535, else empty.
std::string LoopbackServer(std::int64_t port);
// The 24 default bypass items, the caller's new ones, then "<local>".
std::string BypassList(const std::vector<std::string>& extraItems);

}  // namespace vantor::sysproxy
