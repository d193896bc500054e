/*
 * Pulls tunnel adapters out of text, one line at a time. Parse looks for the name marker, lets
 * ReadQuoted decode the quoted text right after it, does the same for the description and asks
 * AdapterRules::AppOf for the program. A broken name drops its line, while a broken description
 * only counts as empty.
 */
#include "host/netprobe/foreign_tunnel_text.h"

#include <cstdint>

#include "host/netprobe/adapter_rules.h"
#include "base/text/utf8.h"

namespace vantor::netprobe::ForeignTunnelText {
namespace {

// The blank belongs to the marker, so the opening quote must follow it directly.
constexpr std::string_view kNameMarker = "网卡 ";
constexpr std::string_view kDescriptionMarker = "描述 ";

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool readHex(std::string_view line, std::size_t at, std::size_t digits, std::uint32_t* value) {
  // Exactly `digits` characters must be there. Callers ask for at most 8, which just fill the 32
  // bits of the value.
  if (line.size() < at + digits) return false;
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const int h = hexDigit(line[at + i]);
    if (h < 0) return false;
    v = v * 16 + static_cast<std::uint32_t>(h);
  }
  *value = v;
  return true;
}


}  // namespace

Quoted ReadQuoted(std::string_view line, std::size_t position) {
  Quoted q;
  if (position >= line.size() || line[position] != '"') return q;
  std::size_t i = position + 1;
  while (i < line.size()) {
    const char c = line[i];
    if (c == '"') {
      q.ok = true;
      q.next = i + 1;
      return q;
    }
    if (c != '\\') {
      q.value += c;
      ++i;
      continue;
    }
    // A backslash at the end of the line fails the whole text, and what was gathered so far is
    // dropped.
    if (i + 1 >= line.size()) return {};
    const char e = line[i + 1];
    i += 2;
    switch (e) {
      case '"': q.value += '"'; break;
      case '\\': q.value += '\\'; break;
      case 'a': q.value += '\a'; break;
      case 'b': q.value += '\b'; break;
      case 'f': q.value += '\f'; break;
      case 'n': q.value += '\n'; break;
      case 'r': q.value += '\r'; break;
      case 't': q.value += '\t'; break;
      case 'v': q.value += '\v'; break;
      case 'x':
      case 'u':
      case 'U': {
        const std::size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        std::uint32_t v = 0;
        if (!readHex(line, i, digits, &v)) return {};
        i += digits;
        if (e == 'x') {
          q.value += static_cast<char>(v);
        } else {
          if (v > 0x10FFFF) return {};
          // A lone surrogate has no UTF-8 form: it reads as U+FFFD.
          appendUtf8(q.value, v >= 0xD800 && v <= 0xDFFF ? 0xFFFD : v);
        }
        break;
      }
      default: return {};
    }
  }
  return {};
}

std::vector<ForeignTunnel> Parse(std::string_view text) {
  std::vector<ForeignTunnel> out;
  std::size_t start = 0;
  // After a final line feed start equals the size; substr allows that and yields an empty line,
  // and the break below ends the loop.
  while (start <= text.size()) {
    const std::size_t lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t nameAt = line.find(kNameMarker);
    if (nameAt != std::string_view::npos) {
      const Quoted name = ReadQuoted(line, nameAt + kNameMarker.size());
      if (name.ok) {
        std::string description;
        if (const std::size_t at = line.find(kDescriptionMarker); at != std::string_view::npos) {
          const Quoted d = ReadQuoted(line, at + kDescriptionMarker.size());
          if (d.ok) description = d.value;
        }
        // The entry is kept with an empty app when AppOf knows no program for it, and repeated
        // names are not merged.
        out.push_back({AdapterRules::AppOf(name.value, description), name.value});
      }
    }
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return out;
}

}  // namespace vantor::netprobe::ForeignTunnelText
