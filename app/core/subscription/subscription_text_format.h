#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "core/model/subscription_format.h"

namespace vantor {

// Recognises the container of a subscription text before the kernel is
// asked to convert it. Static and pure; safe on background workers.
class SubscriptionTextFormat final {
 public:
  SubscriptionTextFormat() = delete;

  // Base64 is undone at most once; a lone http(s) address is not content.
  static SubscriptionFormat detect(const QString& text);
  // detect, also handing out the decoded text when the format was found
  // inside base64, so that it is decoded once.
  static SubscriptionFormat detectUnwrapping(const QString& text, std::optional<QString>* decoded);
  static bool looksLikeConfig(const QString& text);
  static bool isSip008(const QString& text);
  static bool isSingleHttpUrl(const QString& text);
  // Some line starts (after spaces or tabs) with a share-link scheme and "://".
  static bool containsShareLinkLine(const QString& text);
  // Tolerant base64: whitespace dropped, URL-safe alphabet and missing
  // padding accepted; the result must be UTF-8.
  static std::optional<QString> decodedBase64(const QString& text);
  // The share links of a (possibly base64) list, in order, comments dropped.
  static QStringList shareLinkLines(const QString& text);

 private:
  static SubscriptionFormat detect(const QString& text, bool allowBase64, std::optional<QString>* decoded);
  static bool containsConfigKeyLine(const QString& text);
};

}  // namespace vantor
