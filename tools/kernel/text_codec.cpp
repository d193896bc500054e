/*
 * Turns raw text into values: base64 and percent escapes into bytes, digits into integers and
 * ports, and address or query text into pairs. The functions keep no state and return owned
 * strings, so a result outlives the view it came from. Larger readers are built on smaller ones:
 * parsePort goes through parseInteger and trimmed, parseQuery through splitOn and
 * percentDecodeLenient.
 */
#include "text_codec.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace vantor::kernel {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes both alphabets at once, so '+' and '-' both give 62 even when mixed in one text. '=' gives
// -1, which is why base64Decode strips padding first and rejects any left in the middle.
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

}  // namespace

std::string trimmed(std::string_view text) {
  size_t b = 0;
  size_t e = text.size();
  while (b < e && isBlank(text[b])) ++b;
  while (e > b && isBlank(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

std::string lowered(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // UTF-8 bytes are where char is signed.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Keeps empty pieces: "a&&b" gives three parts and empty text gives one empty part, so the result
// always has at least one element.
std::vector<std::string> splitOn(std::string_view text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, at - start));
    start = at + 1;
  }
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  return lowered(text.substr(0, prefix.size())) == lowered(prefix);
}

std::optional<std::string> base64Decode(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (isBlank(c)) continue;
    clean.push_back(c);
  }
  while (!clean.empty() && clean.back() == '=') clean.pop_back();
  // A remainder of 1 is a single 6-bit symbol, too little for a byte. Empty input counts as a
  // failure too, not as empty output.
  if (clean.empty() || clean.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(clean.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : clean) {
    const int v = base64Value(c);
    if (v < 0) return std::nullopt;
    // Old bits simply shift out of the top of acc; the at most 6 pending bits and the 6 new ones
    // stay intact at the bottom. "TWE" is 18 bits: they give 0x4D and 0x61, "Ma", and the last 2
    // bits are dropped.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

std::string base64Encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size because size is unsigned, and size - 2 would wrap for inputs shorter
  // than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63], kAlphabet[n & 63]};
  }
  // One leftover byte gives two symbols and two '=': "M" is 0x4D0000, indices 19 and 16, so
  // "TQ==".
  if (bytes.size() - i == 1) {
    const uint32_t n = uint8_t(bytes[i]) << 16;
    out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], '=', '='};
  } else if (bytes.size() - i == 2) {
    const uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63], '='};
  }
  return out;
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must be there: for "%4", i + 2 equals the size of 2 and decoding fails.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hexValue(text[i + 1]);
    const int lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::string percentDecodeLenient(std::string_view text) {
  auto decoded = percentDecode(text);
  return decoded ? *decoded : std::string(text);
}

std::optional<long long> parseInteger(std::string_view text) {
  const std::string t = trimmed(text);
  if (t.empty()) return std::nullopt;
  long long value = 0;
  const char* first = t.data();
  // from_chars accepts a leading '-' but not '+', so the plus is stepped over by hand.
  if (*first == '+') ++first;
  const auto [end, ec] = std::from_chars(first, t.data() + t.size(), value);
  // The end check refuses trailing characters, so "80x" fails instead of giving 80.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return value;
}

std::optional<uint16_t> parsePort(std::string_view text) {
  const auto n = parseInteger(text);
  if (!n || *n < 1 || *n > 65535) return std::nullopt;
  return static_cast<uint16_t>(*n);
}

// The port is returned as unchecked text: "host:" gives an empty string, not an empty optional,
// and parsePort then refuses it. Brackets are taken off the host.
std::pair<std::string, std::optional<std::string>> splitHostPort(std::string_view text) {
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close != std::string_view::npos) {
      std::string host(text.substr(1, close - 1));
      if (close + 1 < text.size() && text[close + 1] == ':') return {host, std::string(text.substr(close + 2))};
      return {host, std::nullopt};
    }
  }
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return {std::string(text), std::nullopt};
  if (text.find(':') != colon) return {std::string(text), std::nullopt};  // bare IPv6
  return {std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& part : splitOn(query, '&')) {
    if (part.empty()) continue;
    const size_t eq = part.find('=');
    // Only the first '=' splits, so "k=YQ==" gives "k" and "YQ==". Decoding comes after splitting,
    // so an escaped "%26" or "%3D" is never taken for a separator.
    const std::string key = eq == std::string::npos ? part : part.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : part.substr(eq + 1);
    out.emplace_back(percentDecodeLenient(key), percentDecodeLenient(value));
  }
  return out;
}

}  // namespace vantor::kernel
