#pragma once

#include "core/model/notification_texts.h"

namespace vantor {

class AppLocalizations;

// The notification templates in the catalogue's language; "{name}" and "{date}" stay
// in the texts for NotificationTexts::fill. Pure.
NotificationTexts notificationTextsFor(const AppLocalizations& l10n);

}  // namespace vantor
