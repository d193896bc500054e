#pragma once

#include <string>

#include "base/text/utf8.h"

// The escapes of a JSON string, read once for every hand-written JSON lexer
// of the module and the host. Standard library only.
namespace vantor {

// What a `\u` escape of a lone surrogate means: an error, or U+FFFD (as a
// decoding reader sees it).
enum class LoneSurrogate { Refuse, Replace };

namespace json_escape_detail {
inline int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
inline bool hex4(const char*& p, const char* end, char32_t* unit) {
  if (end - p < 4) return false;
  char32_t v = 0;
  for (int k = 0; k < 4; ++k) {
    const int digit = hexDigit(p[k]);
    if (digit < 0) return false;
    v = v * 16 + static_cast<char32_t>(digit);
  }
  p += 4;
  *unit = v;
  return true;
}
}  // namespace json_escape_detail

// Reads one escape; `p` points just past its backslash. On success `p` is
// past the escape and its character is appended to `out` when given; false
// for an unknown escape, a short or bad `\u`, or a lone surrogate under
// Refuse; then `p` is past the escape's letter and any hexadecimal digits
// read, where the error is. A high surrogate takes
// the `\u` low one right after it; under Replace an escape after a lone high
// one is left to be read on its own.
inline bool readJsonEscape(const char*& p, const char* end, std::string* out, LoneSurrogate lone) {
  if (p == end) return false;
  char plain = 0;
  switch (*p++) {
    case '"': plain = '"'; break;
    case '\\': plain = '\\'; break;
    case '/': plain = '/'; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    case 'u': {
      char32_t cp = 0;
      if (!json_escape_detail::hex4(p, end, &cp)) return false;
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        const char* const partner = p;
        char32_t low = 0;
        if (end - p >= 2 && p[0] == '\\' && p[1] == 'u' && (p += 2, json_escape_detail::hex4(p, end, &low)) &&
            low >= 0xDC00 && low <= 0xDFFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        } else if (lone == LoneSurrogate::Refuse) {
          return false;
        } else {
          p = partner;
          cp = 0xFFFD;
        }
      } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
        if (lone == LoneSurrogate::Refuse) return false;
        cp = 0xFFFD;
      }
      if (out) appendUtf8(*out, cp);
      return true;
    }
    default: return false;
  }
  if (out) out->push_back(plain);
  return true;
}

}  // namespace vantor
