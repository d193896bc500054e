#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace vantor {

class AppLocalizations;

// One sentence the core reports, with "{name}" placeholders, tied to the message key
// that renders it in the interface language.
class CoreTextEntry {
 public:
  using Render = QString (*)(const AppLocalizations& l10n, const QStringList& args);

  CoreTextEntry(QString source, Render render);

  const QString& source() const { return m_source; }
  // The names of the placeholders in order of occurrence, a repeated name each time.
  QStringList placeholders() const;
  // The key's getter, or its method with the value of each distinct name in order of
  // first occurrence (a missing name passes an empty text).
  QString localize(const AppLocalizations& l10n, const QHash<QString, QString>& args) const;

 private:
  QString m_source;
  Render m_render;
};

// Every core sentence, in table order; built at first use and kept.
const QList<CoreTextEntry>& coreTextEntries();

// Turns the core's Simplified Chinese messages into the interface language. Event-loop
// thread only: the index and the result caches are process-wide and unlocked.
class CoreTexts final {
 public:
  // The text in the catalogue's language: whole rows, then lines, " · " segments and
  // sentences piece by piece; what no row covers stays as it is, or with hideRawChinese
  // becomes a notice when it holds Chinese (never in the Chinese catalogues). Never fails.
  static QString localize(const AppLocalizations& l10n, const QString& text, bool hideRawChinese = false);

  // Whether the text holds a CJK ideograph other than those of the product's Chinese name.
  static bool hasChinese(QStringView text);

  // Results cached under a key such as "en" or "en/hide".
  static qsizetype cachedCount(const QString& cacheKey);
  // The table indices of the rows with placeholders, in the order they are tried.
  static QList<int> patternOrder();
};

}  // namespace vantor
