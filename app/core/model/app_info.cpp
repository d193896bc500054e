/*
 * Produces the texts by which the application identifies itself and the short form in which a
 * kernel version is shown. The user agents build on one another: the device name goes into the
 * legacy form, which the full form extends. Missing parts are left out or replaced by a default,
 * so no call fails on blank input.
 */
#include "core/model/app_info.h"

#include <QRegularExpression>

#include "base/build/build_version.h"
#include "core/model/apple_text.h"

namespace vantor {

namespace {

// A string_view need not end in a null character, so the length is passed along.
QString fromBuildSetting(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

AppInfo thisBuildAppInfo(QString platform) {
  // Filled by position, so the order must follow the members of AppInfo. The kernel version stays
  // empty.
  return AppInfo{fromBuildSetting(build::versionName()), fromBuildSetting(build::buildNumberText()), QString(), std::move(platform)};
}

QString AppInfo::deviceName() const {
  const QString p = AppleText::trimWhitespacesAndNewlines(platform).toLower();
  if (p == u"android") return QStringLiteral("Android");
  if (p == u"windows") return QStringLiteral("Windows");
  if (p == u"macos") return QStringLiteral("macOS");
  return {};
}

QString AppInfo::legacyUserAgent() const {
  QString v = AppleText::trimWhitespacesAndNewlines(version);
  if (v.isEmpty()) v = QStringLiteral("0.1.0");
  QString ua = QStringLiteral("Vantor/") + v;
  const QString device = deviceName();
  if (!device.isEmpty()) ua += u' ' + device;
  return ua;
}

QString AppInfo::userAgent() const { return legacyUserAgent() + QStringLiteral(" (clash.meta)"); }

std::optional<QString> kernelDisplayVersion(const QString& text) {
  static const QRegularExpression semver(QStringLiteral(R"((?<![\w.])v?(\d+\.\d+\.\d+)(?![\w.]))"));
  static const QRegularExpression describedRevision(QStringLiteral(R"(-g([0-9a-f]{7,40})(?![0-9A-Za-z]))"));
  static const QRegularExpression bareRevision(QStringLiteral(R"((?<![0-9A-Za-z])([0-9a-f]{7,40})(?![0-9A-Za-z]))"));

  std::optional<QString> version;
  if (const auto m = semver.match(text); m.hasMatch()) version = m.captured(1);
  std::optional<QString> revision;
  // The "-g" form needs its own pattern, since the bare one refuses a revision preceded by a
  // letter. "v1.10.0-12-gabcdef0123" becomes "1.10.0 (abcdef01)".
  if (const auto m = describedRevision.match(text); m.hasMatch()) {
    revision = m.captured(1);
  } else if (const auto m2 = bareRevision.match(text); m2.hasMatch()) {
    revision = m2.captured(1);
  }
  if (!version && !revision) return std::nullopt;
  // A revision without a version still needs a number in front: "0.1.0 (abcdef01)".
  const QString v = version.value_or(QStringLiteral("0.1.0"));
  if (!revision) return v;
  return v + QStringLiteral(" (") + revision->left(8) + u')';
}

}  // namespace vantor
