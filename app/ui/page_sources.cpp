#include "ui/page_sources.h"

#include <QFile>
#include <array>
#include <utility>

namespace vantor {

namespace {

using SourceRow = std::pair<const char*, const char*>;

constexpr std::array kPageFiles{
    SourceRow{"home", "Home/HomePage.qml"},
    SourceRow{"subscriptions", "Subscriptions/SubscriptionsPage.qml"},
    SourceRow{"settings", "Settings/SettingsPage.qml"},
};

constexpr std::array kToolFiles{
    SourceRow{"rules", "Rules/RulesTool.qml"},
    SourceRow{"check", "Check/CheckTool.qml"},
    SourceRow{"about", "About/AboutTool.qml"},
    SourceRow{"addSubscription", "Subscriptions/AddSubscriptionTool.qml"},
    SourceRow{"update", "About/UpdateTool.qml"},
};

template <std::size_t N>
QUrl sourceIn(const std::array<SourceRow, N>& table, const QString& name) {
  for (const auto& [key, file] : table) {
    if (name != QLatin1String(key)) continue;
    const QString path = QStringLiteral(":/qt/qml/Vantor/Pages/") + QLatin1String(file);
    return QFile::exists(path) ? QUrl(QStringLiteral("qrc") + path) : QUrl();
  }
  return {};
}

}  // namespace

QUrl pageSource(const QString& page) { return sourceIn(kPageFiles, page); }

QUrl toolSource(const QString& tool) { return sourceIn(kToolFiles, tool); }

}  // namespace vantor
