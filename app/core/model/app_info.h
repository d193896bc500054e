#pragma once

#include <QString>

#include <optional>

namespace vantor {

// The application's identity. Value type.
struct AppInfo {
  QString version;        // version name, e.g. "0.3.5"
  QString build;          // build number as text, or empty
  QString kernelVersion;  // kernel version text as the platform reports it, or empty
  QString platform;       // "windows", "macos", "android", ...

  bool operator==(const AppInfo&) const = default;

  // "Windows", "macOS", "Android", or empty for any other platform.
  QString deviceName() const;
  // "Vantor/<version>[ <device>]"; a blank version reads "0.1.0".
  QString legacyUserAgent() const;
  // legacyUserAgent() + " (clash.meta)".
  QString userAgent() const;
};

// This build's own version name and build number (base/build).
AppInfo thisBuildAppInfo(QString platform);

// Short display form of a kernel version text: "1.10.0 (abcdef01)", "1.2.3",
// or none when the text holds neither a version nor a revision.
std::optional<QString> kernelDisplayVersion(const QString& text);

}  // namespace vantor
