#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace vantor {

// Strict decoders shared by the link, header, status-line and format readers.
// All pure; none throws.
class TextCodecs final {
 public:
  TextCodecs() = delete;

  // Strict standard base64 (RFC 4648 §4): length a multiple of 4, only the
  // standard alphabet, "=" only as the final one or two characters.
  static std::optional<QByteArray> base64Decode(const QString& text);
  // Rejects every malformed sequence; a leading byte-order mark is dropped.
  static std::optional<QString> utf8Strict(const QByteArray& bytes);
  // utf8Strict, else each byte as one Latin-1 character.
  static QString utf8OrLatin1(const QByteArray& bytes);
  // Percent escapes decoded as UTF-8; none on a bad escape or non-UTF-8 bytes.
  static std::optional<QString> removingPercentEncoding(const QString& text);
  // Every "%" is followed by two hexadecimal digits.
  static bool hasOnlyValidPercentEscapes(const QString& text);
  // True when `bytes` are well-formed UTF-8.
  static bool isValidUtf8(const QByteArray& bytes);
};

}  // namespace vantor
