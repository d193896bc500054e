/*
 * Holds the locale value the interface works with and reads the platform's preferred ones.
 * Platform tags are split by fromTag, and its parts go through the constructor, which replaces
 * deprecated language and country codes. Locales that differ only in such a code therefore compare
 * equal.
 */
#include "l10n/ui_locale.h"

#include <QLocale>

#include <utility>

namespace vantor {

namespace {

struct Replacement {
  QStringView from;
  QStringView to;
};

// Deprecated subtags and their current ones. None of them is a code the language
// rules treat specially, so the table only has to keep the canonical form honest.
constexpr Replacement kLanguages[] = {
    {u"in", u"id"},   {u"iw", u"he"},   {u"ji", u"yi"},   {u"jw", u"jv"},   {u"mo", u"ro"},
    {u"aam", u"aas"}, {u"adp", u"dz"},  {u"aue", u"ktz"}, {u"ayx", u"nun"}, {u"bjd", u"drl"},
    {u"ccq", u"rki"}, {u"cjr", u"mom"}, {u"cka", u"cmr"}, {u"cmk", u"xch"}, {u"drh", u"khk"},
    {u"drw", u"prs"}, {u"gav", u"dev"}, {u"hrr", u"jal"}, {u"ibi", u"opa"}, {u"kgh", u"kml"},
    {u"lcq", u"ppr"}, {u"mst", u"mry"}, {u"myt", u"mry"}, {u"sca", u"hle"}, {u"tie", u"ras"},
    {u"tkk", u"twm"}, {u"tlw", u"weo"}, {u"tnf", u"prs"}, {u"ybd", u"rki"}, {u"yma", u"lrr"},
};
constexpr Replacement kCountries[] = {
    {u"BU", u"MM"}, {u"DD", u"DE"}, {u"FX", u"FR"}, {u"TP", u"TL"}, {u"YD", u"YE"}, {u"ZR", u"CD"},
};

// Matches exactly, case included, and replaces once: the result is not looked up again, so a table
// entry must point straight at the current code.
template <std::size_t N>
QString canonical(QString code, const Replacement (&table)[N]) {
  for (const Replacement& r : table) {
    if (code == r.from) return r.to.toString();
  }
  return code;
}

bool allLetters(QStringView s) {
  for (QChar c : s) {
    if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))) return false;
  }
  return true;
}

bool allDigits(QStringView s) {
  for (QChar c : s) {
    if (c < u'0' || c > u'9') return false;
  }
  return true;
}

}  // namespace

UiLocale::UiLocale(QString language, std::optional<QString> script, std::optional<QString> country)
    : m_language(canonical(std::move(language), kLanguages)), m_script(std::move(script)) {
  // An absent country stays absent instead of becoming an empty string, which toString would show
  // as a trailing underscore.
  if (country) m_country = canonical(std::move(*country), kCountries);
}

UiLocale UiLocale::fromTag(QStringView tag) {
  QString language;
  std::optional<QString> script;
  std::optional<QString> country;
  bool first = true;
  // Splitting at both separators lets "zh-Hant-TW", "en_US" and mixed tags take the same path. A
  // script counts only before the country: in "en-US-Latn" the last subtag is ignored.
  for (QStringView part : tag.tokenize(u'-')) {
    for (QStringView sub : part.tokenize(u'_')) {
      if (first) {
        language = sub.toString();
        first = false;
      } else if (!script && !country && sub.size() == 4 && allLetters(sub)) {
        script = sub.toString();
      } else if (!country && ((sub.size() == 2 && allLetters(sub)) || (sub.size() == 3 && allDigits(sub)))) {
        country = sub.toString();
      }
    }
  }
  return UiLocale(std::move(language), std::move(script), std::move(country));
}

QString UiLocale::toString() const {
  QString out = m_language;
  if (m_script) out += u'_' + *m_script;
  if (m_country) out += u'_' + *m_country;
  return out;
}

QList<UiLocale> platformLocales() {
  QList<UiLocale> out;
  for (const QString& tag : QLocale::system().uiLanguages()) {
    // The C and POSIX locales name no language.
    qsizetype end = 0;
    while (end < tag.size() && !QStringView(u"-_.@").contains(tag.at(end))) ++end;
    // The name is cut at the first separator before comparing, so "C.UTF-8" is recognised as "C"
    // and skipped. If nothing else is listed the result is empty, and callers must cope with that.
    const QStringView first = QStringView(tag).left(end);
    if (first.compare(u"C", Qt::CaseInsensitive) == 0 || first.compare(u"POSIX", Qt::CaseInsensitive) == 0) continue;
    out.append(UiLocale::fromTag(tag));
  }
  return out;
}

// The function owns the list and returns a copy on each read, so a caller may change what it gets.
LocaleSource::LocaleSource(QList<UiLocale> fixed) : m_read([fixed = std::move(fixed)] { return fixed; }) {}

}  // namespace vantor
