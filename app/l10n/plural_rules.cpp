/*
 * Chooses the plural form of a text in two steps: the language and count give a category, and the
 * category is then reduced to a form the text really has.
 */
#include "l10n/plural_rules.h"

namespace vantor {

namespace {

constexpr quint64 kMillion = 1000000;

QStringView languageOf(QStringView localeName) {
  const qsizetype cut = localeName.indexOf(u'_');
  return cut < 0 ? localeName : localeName.left(cut);
}

}  // namespace

PluralCategory cardinalCategory(QStringView localeName, qint64 count) {
  // The magnitude of the smallest qint64 does not fit a qint64.
  const quint64 n = count < 0 ? quint64(0) - quint64(count) : quint64(count);
  const QStringView language = languageOf(localeName);
  if (language == u"en" || language == u"de") return n == 1 ? PluralCategory::one : PluralCategory::other;
  if (language == u"es") {
    if (n == 1) return PluralCategory::one;
    // Zero is also divisible by a million and has to be excluded: 2,000,000 is many, 0 is other.
    return n != 0 && n % kMillion == 0 ? PluralCategory::many : PluralCategory::other;
  }
  if (language == u"fr" || language == u"pt") {
    if (n <= 1) return PluralCategory::one;
    // Zero has already left as one, so no check for it is needed here.
    return n % kMillion == 0 ? PluralCategory::many : PluralCategory::other;
  }
  if (language == u"ru") {
    const quint64 last = n % 10;
    const quint64 lastTwo = n % 100;
    // The last two digits guard the teens: 21 is one but 11 is many, 22 is few but 12 is many.
    if (last == 1 && lastTwo != 11) return PluralCategory::one;
    if (last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14)) return PluralCategory::few;
    return PluralCategory::many;
  }
  return PluralCategory::other;
}

PluralForm pluralForm(QStringView localeName, qint64 count, bool hasFew, bool hasMany) {
  // Needed for languages such as ja, whose category for 1 is other.
  if (count == 1) return PluralForm::one;
  switch (cardinalCategory(localeName, count)) {
    case PluralCategory::one:
      return PluralForm::one;
    case PluralCategory::two:
    case PluralCategory::few:
      return hasFew ? PluralForm::few : PluralForm::other;
    case PluralCategory::many:
      return hasMany ? PluralForm::many : PluralForm::other;
    case PluralCategory::zero:
    case PluralCategory::other:
      break;
  }
  return PluralForm::other;
}

}  // namespace vantor
