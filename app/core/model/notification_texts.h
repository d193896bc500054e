#pragma once

#include <QString>

#include <optional>

namespace vantor {

// The ten localized templates the notification center fills in.
struct NotificationTexts {
  QString expirySoonTitle{};
  QString expirySoonBody{};          // {name}, {date}
  QString expirySoonBodyNoName{};    // {date}
  QString expiredTitle{};
  QString expiredBody{};             // {name}
  QString expiredBodyNoName{};
  QString tunnelDownTitle{};
  QString tunnelDownBody{};
  QString reconnectPausedTitle{};
  QString reconnectPausedBody{};

  bool operator==(const NotificationTexts&) const = default;

  // Replaces every "{name}" and "{date}" whose value is given; a placeholder
  // without a value stays as written.
  static QString fill(const QString& text, const std::optional<QString>& name, const std::optional<QString>& date);
};

}  // namespace vantor
