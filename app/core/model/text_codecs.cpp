/*
 * Turns encoded text and raw bytes into data or text, giving none for malformed input rather than
 * a partial result. utf8Strict is the shared last step: removingPercentEncoding gathers bytes for
 * it, and utf8OrLatin1 falls back to Latin-1 when it fails. No state is kept between calls.
 */
#include "core/model/text_codecs.h"
#include "base/text/utf8.h"

#include <cstring>

namespace vantor {

namespace {

int base64Value(char16_t c) {
  if (c >= u'A' && c <= u'Z') return c - u'A';
  if (c >= u'a' && c <= u'z') return c - u'a' + 26;
  if (c >= u'0' && c <= u'9') return c - u'0' + 52;
  if (c == u'+') return 62;
  if (c == u'/') return 63;
  return -1;
}

int hexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace

// "TQ==" has padding 2, so the loop sees T (19) and Q (16): 12 bits, of which the top 8 give 77,
// "M". An "=" further left has no base64 value and is rejected in the loop.
std::optional<QByteArray> TextCodecs::base64Decode(const QString& text) {
  const qsizetype n = text.size();
  if (n % 4 != 0) return std::nullopt;
  if (n == 0) return QByteArray();
  qsizetype padding = 0;
  if (text.at(n - 1) == u'=') ++padding;
  if (n >= 2 && text.at(n - 2) == u'=') {
    if (padding == 0) return std::nullopt;  // "=" followed by a data character
    ++padding;
  }
  QByteArray out;
  out.reserve(n / 4 * 3);
  quint32 bits = 0;
  int bitCount = 0;
  for (qsizetype i = 0; i < n - padding; ++i) {
    const int v = base64Value(text.at(i).unicode());
    if (v < 0) return std::nullopt;
    // Bits already written out stay in the upper part and are shifted away in time; the mask below
    // picks out the current byte.
    bits = (bits << 6) | static_cast<quint32>(v);
    bitCount += 6;
    if (bitCount >= 8) {
      bitCount -= 8;
      out.append(static_cast<char>((bits >> bitCount) & 0xFF));
    }
  }
  if (out.size() != n / 4 * 3 - padding) return std::nullopt;
  return out;
}

bool TextCodecs::isValidUtf8(const QByteArray& bytes) {
  return vantor::isValidUtf8(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

std::optional<QString> TextCodecs::utf8Strict(const QByteArray& bytes) {
  if (!isValidUtf8(bytes)) return std::nullopt;
  QString text = QString::fromUtf8(bytes);
  if (!text.isEmpty() && text.at(0) == QChar(0xFEFF)) text.remove(0, 1);
  return text;
}

QString TextCodecs::utf8OrLatin1(const QByteArray& bytes) {
  if (auto text = utf8Strict(bytes)) return *text;
  return QString::fromLatin1(bytes);
}

std::optional<QString> TextCodecs::removingPercentEncoding(const QString& text) {
  // Returned as it is, so a leading byte-order mark survives here.
  if (!text.contains(u'%')) return text;
  QByteArray bytes;
  qsizetype runStart = 0;
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    if (text.at(i) != u'%') continue;
    const int hi = i + 1 < n ? hexValue(text.at(i + 1).unicode()) : -1;
    const int lo = i + 2 < n ? hexValue(text.at(i + 2).unicode()) : -1;
    if (hi < 0 || lo < 0) return std::nullopt;
    // Escapes are joined as bytes before decoding, since one character may span several: "%C3%A9"
    // is a single "é".
    bytes.append(text.mid(runStart, i - runStart).toUtf8());
    bytes.append(static_cast<char>(hi * 16 + lo));
    // Steps over both digits, so decoded output is not decoded again: "%2541" gives "%41".
    i += 2;
    runStart = i + 1;
  }
  bytes.append(text.mid(runStart).toUtf8());
  return utf8Strict(bytes);
}

bool TextCodecs::hasOnlyValidPercentEscapes(const QString& text) {
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    if (text.at(i) != u'%') continue;
    if (i + 2 >= n) return false;
    if (hexValue(text.at(i + 1).unicode()) < 0 || hexValue(text.at(i + 2).unicode()) < 0) return false;
    i += 2;
  }
  return true;
}

}  // namespace vantor
