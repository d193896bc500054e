#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace vantor {

// Rules for a valid subscription link and the request URL built from it.
class SubscriptionUrl final {
 public:
  SubscriptionUrl() = delete;

  // The trimmed link when it is a usable http(s) link without user info,
  // with a host and a port of 1..65535 (if any); otherwise none.
  static std::optional<QString> tryValidate(const QString& text);
  // tryValidate, or throws VantorFailure(invalidSubscriptionUrl).
  static QString validate(const QString& text);
  // Parses, has an http(s) scheme (any case) and a non-empty host.
  static bool isFetchable(const QString& link);
  // The URL to request, its host converted to ASCII; none when unusable.
  static std::optional<QUrl> requestUri(const QString& link);
  // The decoded host, for showing; none without one.
  static std::optional<QString> displayHost(const QString& link);
};

}  // namespace vantor
