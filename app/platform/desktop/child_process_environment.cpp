/*
 * Converts the environment for child processes between raw bytes and Qt's text form without losing
 * bytes that are not UTF-8. childProcessEnvironment decodes through textKeepingBytes,
 * environmentBlock encodes through bytesOf, and the two helpers must agree on the surrogate range
 * used for held bytes.
 */
#include "platform/desktop/child_process_environment.h"

#include <string_view>

#include "base/process/child_environment.h"
#include "base/text/utf8.h"

namespace vantor {
namespace {

// Bytes outside well-formed UTF-8 each ride as a lone surrogate U+DC80..U+DCFF.
constexpr char16_t kHeldByte = 0xDC00;

QString textKeepingBytes(std::string_view bytes) {
  QString text;
  text.reserve(static_cast<qsizetype>(bytes.size()));
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = p + bytes.size();
  while (p < end) {
    char32_t codePoint = 0;
    const std::size_t length = utf8SequenceLength(p, end, &codePoint);
    if (length == 0) {
      // Byte 0xE9 becomes U+DCE9. Only one byte is consumed, so decoding picks up again at the
      // next.
      text.append(QChar(static_cast<char16_t>(kHeldByte + *p)));
      ++p;
      continue;
    }
    text.append(QChar::fromUcs4(codePoint));
    p += length;
  }
  return text;
}

std::string bytesOf(const QString& text) {
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(text.size()));
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i].unicode();
    // Pairs are tested first, because a low half may lie in the held range: U+1F480 is D83D DC80,
    // and its second unit is no held byte.
    if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
      appendUtf8(bytes, QChar::surrogateToUcs4(unit, text[i + 1].unicode()));
      ++i;
    } else if (unit >= kHeldByte + 0x80 && unit <= kHeldByte + 0xFF) {
      bytes.push_back(static_cast<char>(unit - kHeldByte));
    } else if (QChar::isSurrogate(unit)) {
      // Any other lone surrogate has no UTF-8 form and becomes the replacement character.
      appendUtf8(bytes, 0xFFFD);
    } else {
      appendUtf8(bytes, unit);
    }
  }
  return bytes;
}

}  // namespace

QProcessEnvironment childProcessEnvironment() {
  QProcessEnvironment environment;
  for (const std::string& entry : process::childEnvironment()) {
    const std::size_t equals = entry.find('=');
    // Entries without "=" or with an empty name are skipped. The first "=" divides, so "A=b=c" is
    // name A with value "b=c".
    if (equals == std::string::npos || equals == 0) continue;
    const std::string_view whole(entry);
    environment.insert(textKeepingBytes(whole.substr(0, equals)), textKeepingBytes(whole.substr(equals + 1)));
  }
  return environment;
}

std::vector<std::string> environmentBlock(const QProcessEnvironment& environment) {
  std::vector<std::string> block;
  for (const QString& entry : environment.toStringList()) block.push_back(bytesOf(entry));
  return block;
}

}  // namespace vantor
