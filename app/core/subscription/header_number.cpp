#include "core/subscription/header_number.h"

#include <QRegularExpression>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace vantor {

std::optional<double> HeaderNumber::parseDouble(const QString& text) {
  static const QRegularExpression kDecimal(QStringLiteral("^[+-]?(?:[0-9]+\\.?[0-9]*|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?\\z"));
  static const QRegularExpression kHex(
      QStringLiteral("^([+-]?)0[xX]([0-9a-fA-F]*)(?:\\.([0-9a-fA-F]*))?(?:[pP]([+-]?[0-9]+))?\\z"));

  if (kDecimal.match(text).hasMatch()) {
    QByteArray ascii = text.toLatin1();
    const bool negative = ascii.startsWith('-');
    if (ascii.startsWith('+') || negative) ascii.remove(0, 1);
    double value = 0;
    const auto [end, ec] = std::from_chars(ascii.constData(), ascii.constData() + ascii.size(), value);
    if (ec == std::errc::result_out_of_range) {
      // Too large reads as infinity, too small as zero: judge by the decimal exponent.
      const qsizetype e = ascii.indexOf('e') >= 0 ? ascii.indexOf('e') : ascii.indexOf('E');
      const QByteArray mantissa = e >= 0 ? ascii.left(e) : ascii;
      const long long exponent = e >= 0 ? std::strtoll(ascii.constData() + e + 1, nullptr, 10) : 0;
      const qsizetype point = mantissa.indexOf('.');
      const qsizetype intDigits = point >= 0 ? point : mantissa.size();
      value = exponent + intDigits > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc() || end != ascii.constData() + ascii.size()) {
      return std::nullopt;
    }
    return negative ? -value : value;
  }

  const QRegularExpressionMatch hex = kHex.match(text);
  if (!hex.hasMatch()) return std::nullopt;
  const QString intDigits = hex.captured(2);
  const QString fracDigits = hex.captured(3);
  if (intDigits.isEmpty() && fracDigits.isEmpty()) return std::nullopt;
  double significand = 0;
  for (QChar c : intDigits) significand = significand * 16 + QString(c).toInt(nullptr, 16);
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
  exponent = std::clamp<qint64>(exponent, -2000, 2000);
  double value = significand == 0 ? 0.0 : std::ldexp(significand, static_cast<int>(exponent));
  if (hex.captured(1) == u"-") value = -value;
  return value;
}

std::optional<qint64> HeaderNumber::parseInt(const QString& text) {
  static const QRegularExpression kInt(QStringLiteral("^[+-]?[0-9]+\\z"));
  if (!kInt.match(text).hasMatch()) return std::nullopt;
  QByteArray ascii = text.toLatin1();
  if (ascii.startsWith('+')) ascii.remove(0, 1);
  qint64 value = 0;
  const auto [end, ec] = std::from_chars(ascii.constData(), ascii.constData() + ascii.size(), value);
  if (ec != std::errc() || end != ascii.constData() + ascii.size()) return std::nullopt;
  return value;
}

}  // namespace vantor
