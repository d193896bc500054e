/*
 * Fills the notification templates from a catalogue, leaving the name and date open until a
 * notification is shown.
 */
#include "l10n/notification_texts.h"

#include "l10n/generated/app_localizations.h"

namespace vantor {

NotificationTexts notificationTextsFor(const AppLocalizations& l10n) {
  // Each placeholder is passed as if it were the real value, so the catalogue puts it where its
  // own sentence needs it and word order stays with the translation.
  const QString name = QStringLiteral("{name}");
  const QString date = QStringLiteral("{date}");
  NotificationTexts texts;
  texts.expirySoonTitle = l10n.notifyExpirySoonTitle();
  texts.expirySoonBody = l10n.notifyExpirySoonBody(name, date);
  texts.expirySoonBodyNoName = l10n.notifyExpirySoonBodyUnnamed(date);
  texts.expiredTitle = l10n.notifyExpiredTitle();
  texts.expiredBody = l10n.notifyExpiredBody(name);
  texts.expiredBodyNoName = l10n.notifyExpiredBodyUnnamed();
  texts.tunnelDownTitle = l10n.notifyTunnelDownTitle();
  texts.tunnelDownBody = l10n.notifyTunnelDownBody();
  texts.reconnectPausedTitle = l10n.notifyReconnectPausedTitle();
  texts.reconnectPausedBody = l10n.notifyReconnectPausedBody();
  return texts;
}

}  // namespace vantor
