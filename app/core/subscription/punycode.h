#pragma once

#include <QString>

namespace vantor {

// Internationalised host names to their ASCII form (RFC 3492).
class Punycode final {
 public:
  Punycode() = delete;

  // ASCII hosts come back unchanged (not lower-cased); otherwise every
  // non-ASCII label (split at ".", "。", "．", "｡") becomes "xn--" + encode(lower-cased).
  static QString hostToAscii(const QString& host);
  // The RFC 3492 encoding of the label's code points, without the "xn--" prefix.
  static QString encode(const QString& label);
};

}  // namespace vantor
