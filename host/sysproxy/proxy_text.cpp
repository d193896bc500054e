/*
 * Parses and builds the texts the proxy code works with: server lists, PAC URLs, bypass lists,
 * paths and detail items. A server list is split at semicolons, each piece loses its blanks and
 * scheme prefix, ParseHostPort separates host from port, and IsLoopbackHost judges the host. The
 * list tests demand that all non-blank entries agree and that there is at least one. The functions
 * share no state and do no lookups, so a host name other than "localhost" is never loopback here.
 */
#include "host/sysproxy/proxy_text.h"

#include <set>

namespace vantor::sysproxy {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Changes ASCII letters only, so the bytes of UTF-8 characters pass through untouched.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// 1 to `maxDigits` decimal digits whose value never passes `limit`.
bool readDigits(std::string_view text, std::size_t maxDigits, std::uint64_t limit, std::uint64_t* value) {
  if (text.empty() || text.size() > maxDigits) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps the value at or below `limit` before the next multiplication,
    // so with the 32-bit limits used here the 64-bit sum cannot overflow.
    if (v > limit) return false;
  }
  *value = v;
  return true;
}

// The entry of a server-list piece: trimmed, with a scheme prefix dropped.
std::string entryOf(const std::string& piece) {
  std::string entry = TrimBlanks(piece);
  const std::size_t eq = entry.find('=');
  if (eq != std::string::npos) entry = TrimBlanks(std::string_view(entry).substr(eq + 1));
  return entry;
}

}  // namespace

std::string TrimBlanks(std::string_view text) {
  std::size_t b = 0;
  std::size_t e = text.size();
  while (b < e && isBlank(text[b])) ++b;
  while (e > b && isBlank(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

// An empty text gives one empty piece, so the result is never an empty vector; "a;;b" gives "a",
// "" and "b".
std::vector<std::string> SplitOnChar(std::string_view text, char c) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(c, start);
    if (at == std::string_view::npos) {
      pieces.emplace_back(text.substr(start));
      return pieces;
    }
    pieces.emplace_back(text.substr(start, at - start));
    start = at + 1;
  }
}

std::string DecimalText(std::uint32_t n) { return std::to_string(n); }

bool IsValidPort(std::int64_t n) { return n >= 1 && n <= 65535; }

std::string JoinPath(std::string_view folder, std::string_view name) {
  // Emptiness is tested before separators are stripped, so a lone part is returned exactly as
  // given, trailing separators included.
  if (folder.empty()) return std::string(name);
  if (name.empty()) return std::string(folder);
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.remove_suffix(1);
  while (!name.empty() && (name.front() == '\\' || name.front() == '/')) name.remove_prefix(1);
  std::string out(folder);
  out.push_back('\\');
  out.append(name);
  return out;
}

bool IsAsciiText(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

void AppendDetailItem(std::string& detail, std::string_view item) {
  if (item.empty()) return;
  if (!detail.empty()) detail.push_back(' ');
  detail.append(item);
}

std::string OpDetail(std::string_view name, std::uint32_t err) {
  return "op=" + std::string(name) + " err=" + DecimalText(err);
}

namespace ProxyServerText {

bool IsLoopbackHost(std::string_view text) {
  std::string host = lower(TrimBlanks(text));
  // ParseHostPort leaves the brackets on an IPv6 host, so they are dropped here before the
  // comparison.
  if (host.size() > 1 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host == "localhost" || host == "::1") return true;
  const std::vector<std::string> parts = SplitOnChar(host, '.');
  if (parts.size() != 4) return false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::uint64_t v = 0;
    if (!readDigits(parts[i], 10, 4294967295u, &v) || v > 255) return false;
    if (i == 0 && v != 127) return false;
  }
  return true;
}

// Gives `ok` only for a host followed by a port in 1..65535; otherwise host and port keep their
// defaults. For "[::1]:8080" the bracket closes at index 4, the colon is at 5, and the host is
// "[::1]".
HostPort ParseHostPort(std::string_view raw) {
  HostPort r;
  const std::string text = TrimBlanks(raw);
  if (text.empty()) return r;
  std::size_t colon;
  if (text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return r;
    colon = close + 1;
  } else {
    colon = text.find(':');
    if (colon == std::string::npos || colon != text.rfind(':')) return r;
  }
  const std::string host = text.substr(0, colon);
  std::uint64_t port = 0;
  if (host.empty() || !readDigits(std::string_view(text).substr(colon + 1), 10, 4294967295u, &port) ||
      !IsValidPort(static_cast<std::int64_t>(port))) {
    return r;
  }
  r.ok = true;
  r.host = host;
  r.port = static_cast<std::int32_t>(port);
  return r;
}

bool AllLoopbackOnPort(std::string_view server, std::int64_t port) {
  if (!IsValidPort(port)) return false;
  // Without this flag an empty list, or one of bare semicolons, would pass because no entry had
  // failed.
  bool examined = false;
  for (const std::string& piece : SplitOnChar(server, ';')) {
    if (TrimBlanks(piece).empty()) continue;
    const HostPort hp = ParseHostPort(entryOf(piece));
    if (!hp.ok || hp.port != port || !IsLoopbackHost(hp.host)) return false;
    examined = true;
  }
  return examined;
}

// One port has to cover the whole list; entries spread over two of the given ports do not match.
bool PointsAtOwnPorts(std::string_view server, const std::vector<std::int32_t>& ports) {
  for (std::int32_t p : ports) {
    if (AllLoopbackOnPort(server, p)) return true;
  }
  return false;
}

bool AllLoopback(std::string_view server) {
  bool examined = false;
  for (const std::string& piece : SplitOnChar(server, ';')) {
    if (TrimBlanks(piece).empty()) continue;
    const std::string entry = entryOf(piece);
    const HostPort hp = ParseHostPort(entry);
    // An entry without a port is judged as a bare host, so "localhost" and an unbracketed "::1"
    // both count.
    if (!IsLoopbackHost(hp.ok ? hp.host : entry)) return false;
    examined = true;
  }
  return examined;
}

bool PacOnLoopback(std::string_view raw) {
  const std::string url = lower(TrimBlanks(raw));
  if (url.empty()) return false;
  std::string rest;
  bool matched = false;
  for (std::string_view prefix : {std::string_view("http://"), std::string_view("https://")}) {
    // The size test demands something after the prefix; other schemes, such as file URLs, fall
    // through to false.
    if (url.size() > prefix.size() && url.starts_with(prefix)) {
      rest = url.substr(prefix.size());
      matched = true;
      break;
    }
  }
  if (!matched) return false;
  const std::size_t cut = rest.find_first_of("/?#");
  if (cut != std::string::npos) rest.resize(cut);
  const std::size_t at = rest.rfind('@');
  if (at != std::string::npos) rest = rest.substr(at + 1);
  if (rest.empty()) return false;
  const HostPort hp = ParseHostPort(rest);
  return IsLoopbackHost(hp.ok ? hp.host : rest);
}

}  // namespace ProxyServerText

std::string LoopbackServer(std::int64_t port) {
  // AllLoopbackOnPort accepts this text for the same port, which is how OwnerOf later recognises
  // it as ours.
  return IsValidPort(port) ? "127.0.0.1:" + std::to_string(port) : std::string();
}

std::string BypassList(const std::vector<std::string>& extraItems) {
  std::vector<std::string> kept;
  std::set<std::string> keys;
  const auto offer = [&](std::string_view piece) {
    std::string item = TrimBlanks(piece);
    if (item.empty()) return;
    std::string key = lower(item);
    // Duplicates are found without regard to ASCII case and the first spelling is kept. "<local>"
    // is held back because it is added once, at the very end.
    if (key == "<local>" || keys.count(key)) return;
    keys.insert(std::move(key));
    kept.push_back(std::move(item));
  };
  offer("localhost");
  offer("127.*");
  offer("10.*");
  for (int i = 16; i <= 31; ++i) offer("172." + std::to_string(i) + ".*");
  for (const char* item : {"192.168.*", "169.254.*", "*.local", "*.lan", "*.home.arpa"}) offer(item);
  for (const std::string& extra : extraItems) {
    // An extra item may itself be a list: "Corp.example; LOCALHOST" adds "Corp.example" and drops
    // the second as a duplicate.
    for (const std::string& piece : SplitOnChar(extra, ';')) offer(piece);
  }
  std::string text;
  for (const std::string& item : kept) {
    text += item;
    text += ';';
  }
  text += "<local>";
  return text;
}

}  // namespace vantor::sysproxy
