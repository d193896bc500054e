#include "ui/page_sources.h"

#include <QFileInfo>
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
    // The screen's module is there when its folder is: asking for the file itself
    // reads the head of its data, which keeps a page of the program resident.
    const QLatin1String relative(file);
    const QString root = QStringLiteral(":/qt/qml/Vantor/Pages/");
    const QString folder = root + relative.left(relative.indexOf(QLatin1Char('/')));
    return QFileInfo(folder).isDir() ? QUrl(QStringLiteral("qrc") + root + relative) : QUrl();
  }
  return {};
}

}  // namespace

QUrl pageSource(const QString& page) { return sourceIn(kPageFiles, page); }

QUrl toolSource(const QString& tool) { return sourceIn(kToolFiles, tool); }

}  // namespace vantor
