#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <functional>
#include <initializer_list>
#include <optional>
#include <utility>

namespace vantor {

// The locale the interface runs in: a language code with optional script and country
// codes. Language and country are kept in canonical form (a deprecated subtag such as
// "iw" becomes "he"); the script is kept as given.
class UiLocale {
 public:
  UiLocale() = default;
  explicit UiLocale(QString language, std::optional<QString> script = std::nullopt,
                    std::optional<QString> country = std::nullopt);

  // A platform tag such as "zh-Hant-TW" or "en_US": the first subtag is the language,
  // a four-letter one the script, a two-letter or three-digit one the country; others
  // are ignored.
  static UiLocale fromTag(QStringView tag);

  const QString& language() const { return m_language; }
  const std::optional<QString>& script() const { return m_script; }
  const std::optional<QString>& country() const { return m_country; }

  // The parts joined by "_": "zh_Hant_TW", "it_IT", "en".
  QString toString() const;

  bool operator==(const UiLocale&) const = default;

 private:
  QString m_language{};
  std::optional<QString> m_script{};
  std::optional<QString> m_country{};
};

// The platform's preferred locales, most preferred first; "C" and "POSIX" left out.
QList<UiLocale> platformLocales();

// Where the preferred locales are read from: each read asks anew, so a change of the
// system's languages is seen by the next read. Built from a list, it always gives that
// list; by default, the empty list.
class LocaleSource {
 public:
  using Read = std::function<QList<UiLocale>()>;

  LocaleSource() = default;
  LocaleSource(QList<UiLocale> fixed);  // NOLINT(google-explicit-constructor)
  LocaleSource(std::initializer_list<UiLocale> fixed) : LocaleSource(QList<UiLocale>(fixed)) {}
  explicit LocaleSource(Read read) : m_read(std::move(read)) {}
  // The platform's locales, read again on every call.
  static LocaleSource platform() { return LocaleSource(Read(&platformLocales)); }

  QList<UiLocale> operator()() const { return m_read ? m_read() : QList<UiLocale>{}; }

 private:
  Read m_read;
};

}  // namespace vantor
