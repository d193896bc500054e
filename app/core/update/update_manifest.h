#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <array>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/model/enum_text.h"
#include "core/model/time_point.h"

namespace vantor {

enum class ManifestRejection { tooLarge, badEnvelope, unknownKey, badSignature, badPayload, newerSchema };

template <>
struct EnumNames<ManifestRejection> {
  static constexpr std::string_view type = "ManifestRejection";
  static constexpr std::array<std::string_view, 6> names{"tooLarge",     "badEnvelope", "unknownKey",
                                                         "badSignature", "badPayload",  "newerSchema"};
};

// A manifest (envelope or payload) that is refused as a whole.
class ManifestRejected final : public std::exception {
 public:
  explicit ManifestRejected(ManifestRejection rejection);
  ManifestRejection rejection() const { return m_rejection; }
  // "ManifestRejected(<name>)".
  QString toString() const;
  const char* what() const noexcept override { return m_what.c_str(); }

 private:
  ManifestRejection m_rejection;
  std::string m_what;
};

// Release notes by language tag: values trimmed, blank ones dropped.
using ReleaseNotes = QList<std::pair<QString, QString>>;

// One accepted release of a platform key.
struct UpdateRelease {
  QString key;
  QString version;
  qint64 build = 0;
  qint64 minimumBuild = 0;
  int rollout = 100;
  qint64 size = 0;
  QString sha256;    // 64 lower-case hexadecimal digits
  QList<QUrl> urls;  // mirrors, at least one
  ReleaseNotes notes;

  bool operator==(const UpdateRelease&) const = default;
  // Compact JSON: version, build, min_build, rollout, size, sha256, urls, notes (when any).
  QByteArray toJson() const;
};

// The store release of the "ios" entry: kept, never offered here.
struct IosRelease {
  QString version;
  qint64 build = 0;
  QUrl storeUrl;
  int rollout = 100;
  ReleaseNotes notes;

  bool operator==(const IosRelease&) const = default;
  // Compact JSON: version, build, store_url, rollout, notes (when any).
  QByteArray toJson() const;
};

// A verified manifest. Built only from a payload whose signature held
// (SignedManifest::open), or by parsePayload in tests of the format.
class UpdateManifest {
 public:
  static constexpr qsizetype kMaxPayloadBytes = 262'144;
  static constexpr qsizetype kMaxUrlLength = 2'048;

  int schema() const { return m_schema; }
  TimePoint publishedAt() const { return m_publishedAt; }
  // Accepted releases by platform key, in document order ("ios" never among them).
  const QList<UpdateRelease>& platforms() const { return m_platforms; }
  const UpdateRelease* release(const QString& key) const;
  const std::optional<IosRelease>& iosRelease() const { return m_ios; }
  const QList<QUrl>& manifestUrls() const { return m_manifestUrls; }
  // Keys whose entries were refused (including "ios"), in document order.
  const QStringList& skippedKeys() const { return m_skippedKeys; }

  bool operator==(const UpdateManifest&) const = default;

  // The payload's bytes as a manifest; throws ManifestRejected.
  static UpdateManifest parsePayload(const QByteArray& bytes);

  // The address rule for manifest addresses and mirrors: a text of at most
  // 2,048 characters (before trimming) that parses as an https URI with a
  // host, no fragment and a usable port. User part and query are kept.
  static std::optional<QUrl> parseUrl(const QString& text);
  // No explicit port, or one of 1..65535.
  static bool hasUsablePort(const QUrl& url);
  // scheme://host[:port]path, for logs: no user part, query or fragment.
  static QString redact(const QUrl& url);
  // The same for any text: ":?" for a port that cannot be read, "?" for a
  // text that is no URL at all.
  static QString redactText(const QString& text);
  // "YYYY-MM-DDTHH:MM:SSZ" (UTC; the fraction dropped).
  static QString formatPublishedAt(TimePoint time);
  // "YYYY-MM-DDTHH:MM:SS", an optional fraction and "Z"; none otherwise.
  static std::optional<TimePoint> parsePublishedAt(const QString& text);

  // Compact JSON: schema, published_at, manifest_urls (when any), platforms
  // (the releases, then "ios"). Skipped keys are not written.
  QByteArray toJson() const;

 private:
  int m_schema = 1;
  TimePoint m_publishedAt{};
  QList<UpdateRelease> m_platforms;
  std::optional<IosRelease> m_ios;
  QList<QUrl> m_manifestUrls;
  QStringList m_skippedKeys;
};

}  // namespace vantor
