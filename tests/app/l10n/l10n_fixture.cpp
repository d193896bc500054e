/*
 * Gives the localisation tests their reference data and their access to catalogues and message
 * keys by name. The JSON is read from the app's own data directory on first use and kept for the
 * rest of the run. Lookups by name walk the full list and throw when nothing matches, which
 * GoogleTest reports as a failure of the running test.
 */
#include "l10n_fixture.h"

#include <QFile>

#include <gtest/gtest.h>

#include <stdexcept>

#include "l10n/generated/app_localizations.h"
#include "l10n/generated/message_keys.h"
#include "support/test_paths.h"

namespace vantor::test {

namespace {

// The path climbs from the test data directory into the app sources, so moving either directory
// breaks it. A missing file throws with its name, and malformed JSON throws from parse.
nlohmann::json dataFile(const char* name) {
  QFile file(vantor::test::testDataDir() + QStringLiteral("/../../app/l10n/data/") + QLatin1String(name));
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(std::string(name) + " is missing");
  return nlohmann::json::parse(file.readAll().toStdString());
}

}  // namespace

const nlohmann::json& referenceTexts() {
  // Built once, on the first call. If a file cannot be read the exception leaves the static
  // uninitialised, so the next call tries again.
  static const nlohmann::json data = [] {
    nlohmann::json reference = dataFile("reference.json");
    const nlohmann::json own = dataFile("own_keys.json");
    for (const auto& key : own["keys"]) reference["keys"].push_back(key);
    for (const auto& row : own["core"]) reference["core"].push_back(row);
    return reference;
  }();
  return data;
}

QList<const AppLocalizations*> allCatalogues() {
  return {&appLocalizationsZh(), &appLocalizationsZhHant(), &appLocalizationsEn(), &appLocalizationsJa(),
          &appLocalizationsKo(), &appLocalizationsDe(),     &appLocalizationsEs(), &appLocalizationsFr(),
          &appLocalizationsPt(), &appLocalizationsPtBr(),   &appLocalizationsRu()};
}

// The match is exact, so the underscore form is needed: zh_Hant is found, zh-Hant throws.
const AppLocalizations& catalogueNamed(const QString& localeName) {
  for (const AppLocalizations* l10n : allCatalogues()) {
    if (l10n->localeName() == localeName) return *l10n;
  }
  throw std::invalid_argument("no catalogue " + localeName.toStdString());
}

const MessageKey& messageKey(QStringView name) {
  for (const MessageKey& key : messageKeys()) {
    if (key.key == name) return key;
  }
  throw std::invalid_argument("no key " + name.toString().toStdString());
}

QString render(const AppLocalizations& l10n, QStringView key, const QStringList& args) {
  return messageKey(key).render(l10n, args);
}

}  // namespace vantor::test
