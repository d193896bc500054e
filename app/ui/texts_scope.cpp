/*
 * Both functions downcast an untyped object with qobject_cast, which gives null for a null pointer
 * or a foreign type, so each has a fallback instead of failing.
 */
#include "ui/texts_scope.h"

#include "l10n/generated/app_localizations.h"
#include "l10n/l10n.h"
#include "ui/generated/vantor_texts.h"

namespace vantor {

const AppLocalizations& textsL10n(const QObject* texts) {
  if (const auto* t = qobject_cast<const VantorTexts*>(texts)) return t->l10n();
  return VantorL10n::l10n(std::nullopt);
}

std::optional<UiLocale> textsScope(const QObject* texts) {
  if (const auto* t = qobject_cast<const VantorTexts*>(texts)) return UiLocale::fromTag(t->l10n().localeName());
  return std::nullopt;
}

}  // namespace vantor
