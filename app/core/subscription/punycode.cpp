/*
 * Turns a host name into its ASCII form. The host is split at its dots, and each label with
 * non-ASCII characters is lowercased, encoded by the Punycode algorithm of RFC 3492 and prefixed
 * with "xn--"; the labels are then joined with plain dots.
 */
#include "core/subscription/punycode.h"

#include <QList>
#include <QStringList>

#include <algorithm>

namespace vantor {

namespace {

constexpr quint32 kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700, kInitialBias = 72,
                  kInitialN = 128;

char16_t digitFor(quint32 d) { return static_cast<char16_t>(d < 26 ? u'a' + d : u'0' + (d - 26)); }

quint32 adapt(quint32 delta, quint32 numPoints, bool firstTime) {
  delta = firstTime ? delta / kDamp : delta / 2;
  delta += delta / numPoints;
  quint32 k = 0;
  // The bound is 35 * 26 / 2 = 455; each division adds one digit position's worth, 36, to the
  // bias.
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

bool isAscii(const QString& s) {
  return std::all_of(s.begin(), s.end(), [](QChar c) { return c.unicode() < 128; });
}

}  // namespace

QString Punycode::encode(const QString& label) {
  const QList<uint> input = label.toUcs4();
  QString out;
  for (uint cp : input) {
    if (cp < 128) out.append(QChar(static_cast<char16_t>(cp)));
  }
  const quint32 basicCount = static_cast<quint32>(out.size());
  quint32 handled = basicCount;
  // Added after basicCount is taken, so the delimiter is not counted as a handled character.
  if (basicCount > 0) out.append(u'-');

  // Wrapping arithmetic is deliberate: no overflow checks apply.
  quint32 n = kInitialN;
  quint32 delta = 0;
  quint32 bias = kInitialBias;
  const auto total = static_cast<quint32>(input.size());
  while (handled < total) {
    quint32 m = 0xFFFFFFFF;
    for (uint cp : input) {
      if (cp >= n && cp < m) m = cp;
    }
    // For "bücher", n goes from 128 to 252 with 5 characters handled: 124 * 6 = 744. The b before
    // the ü adds 1, and 745 is written as "kva", giving "bcher-kva".
    delta += (m - n) * (handled + 1);
    n = m;
    for (uint cp : input) {
      if (cp < n) ++delta;
      if (cp == n) {
        quint32 q = delta;
        for (quint32 k = kBase;; k += kBase) {
          const quint32 t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
          if (q < t) break;
          out.append(QChar(digitFor(t + (q - t) % (kBase - t))));
          q = (q - t) / (kBase - t);
        }
        out.append(QChar(digitFor(q)));
        // Must run before `handled` grows: the equality marks the first encoded character, which
        // is damped more strongly.
        bias = adapt(delta, handled + 1, handled == basicCount);
        delta = 0;
        ++handled;
      }
    }
    ++delta;
    ++n;
  }
  return out;
}

QString Punycode::hostToAscii(const QString& host) {
  if (isAscii(host)) return host;
  QStringList labels;
  QString current;
  for (QChar c : host) {
    const char16_t u = c.unicode();
    // The ideographic, fullwidth and halfwidth full stops separate labels too.
    if (u == u'.' || u == 0x3002 || u == 0xFF0E || u == 0xFF61) {
      labels.append(current);
      current.clear();
    } else {
      current.append(c);
    }
  }
  // Appended even when empty, so a trailing dot survives the join.
  labels.append(current);
  for (QString& label : labels) {
    if (!isAscii(label)) label = QStringLiteral("xn--") + encode(label.toLower());
  }
  return labels.join(u'.');
}

}  // namespace vantor
