#pragma once

#include <QString>

#include <optional>
#include <stdexcept>

#include "l10n/ui_locale.h"

namespace vantor {

class AppLocalizations;

// A locale without a catalogue was asked for.
class L10nLookupError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// The catalogue of a locale: zh with script "Hant" → zh_Hant, pt with country BR →
// pt_BR, else the language's catalogue (de, en, es, fr, ja, ko, pt, ru, zh). All
// comparisons are exact. Throws L10nLookupError for any other language. The object
// lives as long as the process.
const AppLocalizations& lookupAppLocalizations(const UiLocale& locale);

// What the interface's root asks of the catalogue: which locales it serves and the
// catalogue itself, ready at once.
class AppLocalizationsDelegate final {
 public:
  // True for the languages de, en, es, fr, ja, ko, pt, ru and zh, whatever the
  // script and country.
  bool isSupported(const UiLocale& locale) const;
  // The catalogue; a lookup error is thrown here, not deferred.
  const AppLocalizations& load(const UiLocale& locale) const;
  // An equal delegate never reloads.
  bool shouldReload(const AppLocalizationsDelegate& old) const;
};

// How views reach their texts, given the locale of their localization scope (none
// for a view outside it).
class VantorL10n final {
 public:
  // The scope's catalogue; the Simplified Chinese one without a scope or for a
  // locale without a catalogue.
  static const AppLocalizations& l10n(const std::optional<UiLocale>& scope);
  // A core message in the interface language; unchanged where it is not translated.
  static QString coreText(const std::optional<UiLocale>& scope, const QString& text);
  // As coreText, but untranslatable Chinese becomes the hidden-text notice outside the
  // Chinese catalogues; for the home screen's failure card.
  static QString failureText(const std::optional<UiLocale>& scope, const QString& text);
};

}  // namespace vantor
