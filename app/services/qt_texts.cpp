/*
 * Keeps at most one Qt translation installed, with a process-wide record of the locale last asked
 * for and whether its texts loaded. A repeated request returns the recorded result, failures
 * included.
 */
#include "services/qt_texts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

namespace vantor {

namespace {

struct QtTexts {
  QPointer<QTranslator> installed;
  QString localeName;
  bool loaded = false;
};

QtTexts& qtTexts() {
  static QtTexts texts;
  return texts;
}

}  // namespace

bool useQtTexts(const QLocale& locale) {
  QtTexts& texts = qtTexts();
  // False when a loaded translator has since been destroyed, for instance along with the
  // application object that owns it; the same locale is then loaded again.
  const bool intact = texts.loaded == !texts.installed.isNull();
  if (intact && texts.localeName == locale.bcp47Name()) return texts.loaded;
  texts.localeName = locale.bcp47Name();
  auto* translator = new QTranslator(QCoreApplication::instance());
  const bool loaded = translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                                       QLibraryInfo::path(QLibraryInfo::TranslationsPath));
  if (!texts.installed.isNull()) {
    QCoreApplication::removeTranslator(texts.installed);
    delete texts.installed.data();
  }
  if (loaded) {
    QCoreApplication::installTranslator(translator);
    texts.installed = translator;
  } else {
    delete translator;
  }
  texts.loaded = loaded;
  return loaded;
}

}  // namespace vantor
