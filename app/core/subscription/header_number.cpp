/*
 * Reads header text as a double or a signed 64-bit integer. A regular expression settles the
 * grammar first, so the conversion that follows meets only ASCII text of a known shape. Decimals
 * go through std::from_chars, and one that is out of range is then told apart by magnitude as
 * infinity or zero; hexadecimal reals are summed digit by digit and scaled by a power of two.
 */
#include "core/subscription/header_number.h"

#include <QRegularExpression>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace vantor {
namespace {

// Far beyond the exponents a double has, yet small enough that negating it or adding a text's
// digit count cannot overflow.
constexpr qint64 kExponentBound = qint64(1) << 61;

// For a decimal number too large or too small for a double (digits, an
// optional point, an optional exponent; no sign): the power of ten just
// above its first significant digit, > 0 when too large, <= 0 when too small.
// Exponents of any length saturate, so nothing here overflows.
qint64 beyondRange(const QByteArray& ascii) {
  const qsizetype e = std::max(ascii.indexOf('e'), ascii.indexOf('E'));
  const QByteArray mantissa = e >= 0 ? ascii.left(e) : ascii;
  qint64 exponent = 0;
  if (e >= 0) {
    const char* first = ascii.constData() + e + 1;
    const char* last = ascii.constData() + ascii.size();
    const bool negative = *first == '-';
    if (*first == '+' || negative) ++first;
    const auto [end, ec] = std::from_chars(first, last, exponent);
    // from_chars leaves its target untouched when the number is out of range, so the exponent
    // would stay 0 without this.
    if (ec == std::errc::result_out_of_range) exponent = kExponentBound;
    exponent = std::min(exponent, kExponentBound);
    if (negative) exponent = -exponent;
  }
  const qsizetype point = mantissa.indexOf('.');
  const qint64 intDigits = point >= 0 ? point : mantissa.size();
  qint64 firstSignificant = 0;  // its index among the digits, the point left out
  for (const char c : mantissa) {
    if (c == '.') continue;
    if (c != '0') break;
    ++firstSignificant;
  }
  // 123e400 gives 400 + (3 - 0) = 403, too large; 0.001e-400 gives -400 + (1 - 3) = -402, too
  // small.
  return exponent + (intDigits - firstSignificant);
}

}  // namespace

std::optional<double> HeaderNumber::parseDouble(const QString& text) {
  // Both patterns end in \z because $ would also match before a trailing newline.
  static const QRegularExpression kDecimal(QStringLiteral("^[+-]?(?:[0-9]+\\.?[0-9]*|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?\\z"));
  static const QRegularExpression kHex(
      QStringLiteral("^([+-]?)0[xX]([0-9a-fA-F]*)(?:\\.([0-9a-fA-F]*))?(?:[pP]([+-]?[0-9]+))?\\z"));

  if (kDecimal.match(text).hasMatch()) {
    QByteArray ascii = text.toLatin1();
    const bool negative = ascii.startsWith('-');
    // from_chars refuses a plus sign and beyondRange expects no sign, so the minus is put back at
    // the end; "-0" thus gives negative zero.
    if (ascii.startsWith('+') || negative) ascii.remove(0, 1);
    double value = 0;
    const auto [end, ec] = std::from_chars(ascii.constData(), ascii.constData() + ascii.size(), value);
    if (ec == std::errc::result_out_of_range) {
      value = beyondRange(ascii) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc() || end != ascii.constData() + ascii.size()) {
      return std::nullopt;
    }
    return negative ? -value : value;
  }

  const QRegularExpressionMatch hex = kHex.match(text);
  if (!hex.hasMatch()) return std::nullopt;
  const QString intDigits = hex.captured(2);
  const QString fracDigits = hex.captured(3);
  // The pattern lets both digit groups be empty, so a bare "0x" is turned away here.
  if (intDigits.isEmpty() && fracDigits.isEmpty()) return std::nullopt;
  double significand = 0;
  for (QChar c : intDigits) significand = significand * 16 + QString(c).toInt(nullptr, 16);
  // 0x1.8p1 reads as 1 + 8/16 = 1.5, then times 2 is 3.
  double scale = 1.0 / 16;
  for (QChar c : fracDigits) {
    significand += QString(c).toInt(nullptr, 16) * scale;
    scale /= 16;
  }
  qint64 exponent = 0;
  if (hex.hasCaptured(4)) {
    bool ok = false;
    exponent = hex.captured(4).toLongLong(&ok);
    if (!ok) exponent = 0;
  }
  // Keeps the cast to int lossless.
  exponent = std::clamp<qint64>(exponent, -2000, 2000);
  double value = significand == 0 ? 0.0 : std::ldexp(significand, static_cast<int>(exponent));
  if (hex.captured(1) == u"-") value = -value;
  return value;
}

std::optional<qint64> HeaderNumber::parseInt(const QString& text) {
  static const QRegularExpression kInt(QStringLiteral("^[+-]?[0-9]+\\z"));
  if (!kInt.match(text).hasMatch()) return std::nullopt;
  QByteArray ascii = text.toLatin1();
  // Only the plus has to go: from_chars reads a minus itself, so the lowest 64-bit value still
  // fits.
  if (ascii.startsWith('+')) ascii.remove(0, 1);
  qint64 value = 0;
  const auto [end, ec] = std::from_chars(ascii.constData(), ascii.constData() + ascii.size(), value);
  if (ec != std::errc() || end != ascii.constData() + ascii.size()) return std::nullopt;
  return value;
}

}  // namespace vantor
