#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

namespace vantor {
class AppLocalizations;
struct MessageKey;
}  // namespace vantor

namespace vantor::test {

// app/l10n/data/reference.json with our own keys and core rows (own_keys.json) after its own.
const nlohmann::json& referenceTexts();
// The catalogue of a locale name ("zh_Hant", "pt_BR").
const AppLocalizations& catalogueNamed(const QString& localeName);
// The eleven catalogues.
QList<const AppLocalizations*> allCatalogues();
// The key of that name; fails the test when there is none.
const MessageKey& messageKey(QStringView name);
// Calls a key by name with its arguments in parameter order.
QString render(const AppLocalizations& l10n, QStringView key, const QStringList& args = {});

}  // namespace vantor::test
