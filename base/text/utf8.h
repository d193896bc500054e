#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// UTF-8 for the module and the host alike: standard library only.
namespace vantor {

// Appends the UTF-8 bytes of code point `cp` (at most U+10FFFF; callers
// replace surrogates and out-of-range values before they get here).
inline void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Length of the well-formed UTF-8 sequence at `p` (p < end): 1 for ASCII, 0
// when it is malformed, overlong, a surrogate, above U+10FFFF or cut short.
// `codePoint`, when given, receives the decoded value of a well-formed one.
inline std::size_t utf8SequenceLength(const unsigned char* p, const unsigned char* end,
                                      char32_t* codePoint = nullptr) {
  const unsigned char b0 = *p;
  if (b0 < 0x80) {
    if (codePoint) *codePoint = b0;
    return 1;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (static_cast<std::size_t>(end - p) < len) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[k] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  if (codePoint) *codePoint = cp;
  return len;
}

// One step through UTF-8 that may be malformed, at `p` (p < end): the length
// of the well-formed sequence there, its value in `codePoint`; or, when it is
// malformed, the length of its maximal well-formed prefix (at least one
// byte), which reads as one U+FFFD, the value given.
inline std::size_t utf8Step(const unsigned char* p, const unsigned char* end, char32_t* codePoint) {
  const unsigned char lead = *p;
  if (lead < 0x80) {
    *codePoint = lead;
    return 1;
  }
  std::size_t extra = 0;
  char32_t cp = 0;
  // Second-byte bounds rule out overlong forms, surrogates and values above
  // U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    *codePoint = 0xFFFD;
    return 1;
  }
  for (std::size_t k = 1; k <= extra; ++k) {
    const unsigned char c = p + k < end ? p[k] : 0;
    if (p + k >= end || c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) {
      *codePoint = 0xFFFD;
      return k;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  *codePoint = cp;
  return extra + 1;
}

// Strict UTF-8: no overlong forms, surrogates, values above U+10FFFF or cut
// sequences.
inline bool isValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p < end) {
    // Plain ASCII eight bytes at a time: most texts are mostly ASCII.
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      if (word & 0x8080808080808080ULL) break;
      p += 8;
    }
    if (p >= end) break;
    const std::size_t len = utf8SequenceLength(p, end);
    if (len == 0) return false;
    p += len;
  }
  return true;
}

}  // namespace vantor
