#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace vantor {

// A lenient splitter of a URL into its parts, stricter than a browser about
// what a host may hold. Every text field may be absent. Pure value.
struct UrlComponents {
  std::optional<QString> scheme;    // as written
  std::optional<QString> user;      // before the user info's first ":"
  std::optional<QString> password;  // after the user info's first ":"
  std::optional<QString> rawHost;   // percent escapes kept; IP literals keep "[...]"
  std::optional<int> port;          // at most 9 digits after leading zeros
  bool portOverflow = false;        // 10 or more digits after leading zeros
  QString path;
  std::optional<QString> query;

  bool operator==(const UrlComponents&) const = default;

  // Never throws; none when the text breaks the scheme, host or port rules.
  static std::optional<UrlComponents> parse(const QString& text);

  // The raw host with its percent escapes decoded when they decode to UTF-8.
  std::optional<QString> host() const;

  // Query pairs; a value whose escapes are not UTF-8 is absent. "+" stays "+".
  std::optional<QList<std::pair<QString, std::optional<QString>>>> queryItems() const;

  // The reg-name rules a host outside brackets must pass.
  static bool isValidRegName(const QString& rawHost);
};

}  // namespace vantor
