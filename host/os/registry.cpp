/*
 * Converts registry values between numbers or text and their stored bytes, with an empty optional
 * rather than a default when the type does not fit.
 */
#include "host/os/registry.h"

namespace vantor::os {

RegValue RegValue::Dword(std::uint32_t value) {
  RegValue v;
  v.type = kRegDword;
  // Lowest byte first whatever the host's byte order: 0x12345678 is stored as 78 56 34 12.
  for (int i = 0; i < 4; ++i) v.bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return v;
}

RegValue RegValue::String(std::u16string_view text, std::uint32_t type) {
  RegValue v;
  v.type = type;
  // Two bytes per unit plus the terminator, so "ab" takes six.
  v.bytes.reserve((text.size() + 1) * 2);
  for (char16_t c : text) {
    v.bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    v.bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  v.bytes.push_back(0);
  v.bytes.push_back(0);
  return v;
}

std::optional<std::uint32_t> RegValue::AsDword() const {
  // Checked before the type, so the indexing below stays in range.
  if (bytes.size() != 4) return std::nullopt;
  if (type == kRegDword) {
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
  }
  if (type == kRegDwordBigEndian) {
    return static_cast<std::uint32_t>(bytes[3]) | (static_cast<std::uint32_t>(bytes[2]) << 8) |
           (static_cast<std::uint32_t>(bytes[1]) << 16) | (static_cast<std::uint32_t>(bytes[0]) << 24);
  }
  return std::nullopt;
}

std::optional<std::u16string> RegValue::AsString() const {
  if (type != kRegSz && type != kRegExpandSz) return std::nullopt;
  std::u16string text;
  // A missing terminator is accepted, and an odd last byte is ignored.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto c = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

}  // namespace vantor::os
