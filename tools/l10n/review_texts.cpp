// Usage: vantor-l10n-review [locale name ...]   (all eleven catalogues without arguments)
#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

#include "l10n/core_texts.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/native_labels.h"

namespace {

using vantor::AppLocalizations;
using vantor::CoreTexts;
using vantor::coreTextEntries;

// The label column is padded to 26 bytes, not characters, so labels stay ASCII to keep the texts
// aligned. The toUtf8() temporaries live until printf returns.
void line(const QString& label, const QString& text) {
  std::printf("  %-26s %s\n", label.toUtf8().constData(), text.toUtf8().constData());
}

// Rows are plain positions in coreTextEntries() with no range check: moving entries in that table
// changes which sentences review() prints.
QString source(int row) { return coreTextEntries()[row].source(); }

void review(const AppLocalizations& l10n) {
  std::printf("== %s\n", l10n.localeName().toUtf8().constData());
  // These counts reach different plural forms. Russian, for instance, uses one form for 1, 21 and
  // 101, another for 2 and a third for 0 and 5.
  for (int count : {0, 1, 2, 5, 21, 101}) {
    line(QStringLiteral("plurals %1").arg(count), l10n.serverCount(count) + QStringLiteral(" | ") +
                                                      l10n.subsImported(count) + QStringLiteral(" | ") +
                                                      l10n.detailHours(count) + QStringLiteral(" | ") +
                                                      l10n.detailHoursRecommended(count));
  }
  const QString fetch = QString(source(39)).replace(QStringLiteral("{reason}"), source(109));
  line(QStringLiteral("row 39 with row 109"), CoreTexts::localize(l10n, fetch));
  // Filled from the inside out: row 290 goes into 279, and that result into 276, so localize()
  // gets one finished sentence with a nested part.
  const QString apps = QString(source(279)).replace(QStringLiteral("{apps}"), source(290));
  line(QStringLiteral("row 276 with 279 and 290"),
       CoreTexts::localize(l10n, QString(source(276)).replace(QStringLiteral("{apps}"), apps)));
  const vantor::TrayLabels labels = vantor::nativeLabelsFor(l10n, false);
  line(QStringLiteral("tray quit item"), labels.quit);
  line(QStringLiteral("close hint"), labels.closeHintBody);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QList<const AppLocalizations*> all{
      &vantor::appLocalizationsZh(), &vantor::appLocalizationsZhHant(), &vantor::appLocalizationsEn(),
      &vantor::appLocalizationsJa(), &vantor::appLocalizationsKo(),     &vantor::appLocalizationsDe(),
      &vantor::appLocalizationsEs(), &vantor::appLocalizationsFr(),     &vantor::appLocalizationsPt(),
      &vantor::appLocalizationsPtBr(), &vantor::appLocalizationsRu()};
  const QStringList wanted = app.arguments().mid(1);
  for (const AppLocalizations* l10n : all) {
    // Names must equal localeName() exactly, case included. An unknown name prints nothing and the
    // exit code stays 0.
    if (wanted.isEmpty() || wanted.contains(l10n->localeName())) review(*l10n);
  }
  return 0;
}
