#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace vantor {

// A completed HTTP exchange.
struct HttpResult {
  int statusCode = 0;
  QMap<QString, QStringList> headers{};  // lower-cased name → its values in arrival order
  QByteArray body{};  // at most maxBytes + 1 bytes when a cap was set
  bool truncated = false;

  bool operator==(const HttpResult&) const = default;

  // The last non-empty value of the header (name matched lower-cased), or none.
  std::optional<QString> header(const QString& name) const;
};

}  // namespace vantor
