/*
 * Builds a JSON string in one pass over the bytes, escaping what JSON forbids and repairing bad
 * UTF-8 on the way.
 */
#include "channels/bridge/json_text.h"

#include "base/text/utf8.h"

namespace vantor::bridge {

void AppendJsonQuoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  // Unsigned bytes matter: where char is signed, 0x80 and above would be negative and take the
  // control-byte branch.
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20) {
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      // A reader refuses the whole text for one malformed byte: it gets U+FFFD.
      char32_t cp = 0;
      const std::size_t length = utf8Step(p, end, &cp);
      // A genuine U+FFFD in the text also lands here and comes out the same.
      if (cp == 0xFFFD) {
        appendUtf8(out, cp);
      } else {
        out.append(reinterpret_cast<const char*>(p), length);
      }
      p += length;
      continue;
    }
    ++p;
  }
  out.push_back('"');
}

std::string JsonQuoted(std::string_view text) {
  std::string out;
  AppendJsonQuoted(out, text);
  return out;
}

}  // namespace vantor::bridge
