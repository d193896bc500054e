/*
 * Turns the bytes of an update manifest into checked releases, and writes them back as JSON.
 * parsePayload drives the reading: faults in the document as a whole throw ManifestRejected, while
 * each platform entry goes to a reader that returns none when it is bad, so one bad entry costs
 * only its own platform. The readers share small helpers that likewise report a bad value as none.
 * The redact functions cut an address down to scheme, host, port and path.
 */
#include "core/update/update_manifest.h"

#include <QRegularExpression>

#include <chrono>

#include <nlohmann/json.hpp>

#include "core/update/update_json.h"

namespace vantor {
namespace {

using Json = nlohmann::ordered_json;

// Accepts 1 to 32 characters, the first a letter or digit. The closing \z matters: $ would also
// match before a final line break and let one into the version.
const QRegularExpression& versionPattern() {
  static const QRegularExpression re(QStringLiteral("^[0-9A-Za-z][0-9A-Za-z.+\\-]{0,31}\\z"));
  return re;
}

const QRegularExpression& digestPattern() {
  static const QRegularExpression re(QStringLiteral("^[0-9a-fA-F]{64}\\z"));
  return re;
}

// An integer written without fraction or exponent (1.0 is not one).
std::optional<qint64> integerOf(const Json& value) {
  // nlohmann stores a parsed non-negative integer as unsigned and a negative one as signed, hence
  // two reads. 9223372036854775808 fits the unsigned type but not qint64, and is refused here
  // instead of turning negative.
  if (value.is_number_integer() && value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) return std::nullopt;
    return static_cast<qint64>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

// An optional integer member within [low, high]; `fallback` when absent.
std::optional<qint64> boundedMember(const Json& object, const char* key, qint64 low, qint64 high,
                                    std::optional<qint64> fallback) {
  const auto it = object.find(key);
  // Only absence yields the fallback. With bounds 0 to 100 and fallback 100, a missing rollout
  // becomes 100, but 101 or null gives none and the caller refuses the entry. A fallback of none
  // makes the member required.
  if (it == object.end()) return fallback;
  const auto n = integerOf(*it);
  if (!n || *n < low || *n > high) return std::nullopt;
  return n;
}

std::optional<QString> versionOf(const Json& object) {
  const auto it = object.find("version");
  if (it == object.end() || !it->is_string()) return std::nullopt;
  const QString version = jsonString(*it);
  if (!versionPattern().match(version).hasMatch()) return std::nullopt;
  return version;
}

std::optional<QUrl> urlOf(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return UpdateManifest::parseUrl(jsonString(value));
}

// Notes cannot cost a release its entry: a wrong type or a blank text is skipped, and the result
// may be empty. The ordered JSON type keeps the notes in document order.
ReleaseNotes notesOf(const Json& object) {
  ReleaseNotes notes;
  const auto it = object.find("notes");
  if (it == object.end() || !it->is_object()) return notes;
  for (const auto& [key, value] : it->items()) {
    if (!value.is_string()) continue;
    const QString text = jsonString(value).trimmed();
    if (!text.isEmpty()) notes.append({QString::fromStdString(key), text});
  }
  return notes;
}

Json notesJson(const ReleaseNotes& notes) {
  Json out = Json::object();
  for (const auto& [key, text] : notes) out[key.toStdString()] = text.toStdString();
  return out;
}

// Returns a release only when every required member is sound; notes alone are read leniently. A
// missing min_build becomes 0 and a missing rollout 100, while version, build, size, sha256 and at
// least one address must be present.
std::optional<UpdateRelease> readRelease(const QString& key, const Json& value) {
  if (!value.is_object()) return std::nullopt;
  UpdateRelease r;
  r.key = key;
  const auto version = versionOf(value);
  const auto build = boundedMember(value, "build", 1, std::numeric_limits<qint64>::max(), std::nullopt);
  const auto minimum = boundedMember(value, "min_build", 0, std::numeric_limits<qint64>::max(), 0);
  const auto rollout = boundedMember(value, "rollout", 0, 100, 100);
  // The upper bound is 2^30, that is 1073741824 bytes, inclusive.
  const auto size = boundedMember(value, "size", 1, qint64(1) << 30, std::nullopt);
  if (!version || !build || !minimum || !rollout || !size) return std::nullopt;
  const auto sha = value.find("sha256");
  if (sha == value.end() || !sha->is_string()) return std::nullopt;
  const QString digest = jsonString(*sha);
  if (!digestPattern().match(digest).hasMatch()) return std::nullopt;
  const auto urls = value.find("urls");
  if (urls == value.end() || !urls->is_array() || urls->empty()) return std::nullopt;
  for (const Json& element : *urls) {
    const auto url = urlOf(element);
    if (!url) return std::nullopt;  // one bad mirror refuses the entry
    r.urls.append(*url);
  }
  r.version = *version;
  r.build = *build;
  r.minimumBuild = *minimum;
  r.rollout = static_cast<int>(*rollout);
  r.size = *size;
  // Either case is accepted, but lower case is stored, the form in which
  // UpdateFileSystem::sha256Of returns a file's digest.
  r.sha256 = digest.toLower();
  r.notes = notesOf(value);
  return r;
}

// Carries one store address in place of mirrors, and no size or digest. A bad store_url refuses
// the entry, as a bad mirror does in readRelease.
std::optional<IosRelease> readIosRelease(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto version = versionOf(value);
  const auto build = boundedMember(value, "build", 1, std::numeric_limits<qint64>::max(), std::nullopt);
  const auto rollout = boundedMember(value, "rollout", 0, 100, 100);
  const auto store = value.find("store_url");
  if (!version || !build || !rollout || store == value.end()) return std::nullopt;
  const auto url = urlOf(*store);
  if (!url) return std::nullopt;
  return IosRelease{*version, *build, *url, static_cast<int>(*rollout), notesOf(value)};
}

// Keeps the whole address, query included, so that it can be parsed again; use redact for text
// that should not show it.
std::string urlText(const QUrl& url) { return url.toString(QUrl::FullyEncoded).toStdString(); }

Json urlsJson(const QList<QUrl>& urls) {
  Json out = Json::array();
  for (const QUrl& url : urls) out.push_back(urlText(url));
  return out;
}

// The key is not among the members: UpdateManifest::toJson uses it as the name of this object.
// Empty notes are left out, which notesOf reads back as empty.
Json releaseJson(const UpdateRelease& r) {
  Json o = Json::object();
  o["version"] = r.version.toStdString();
  o["build"] = r.build;
  o["min_build"] = r.minimumBuild;
  o["rollout"] = r.rollout;
  o["size"] = r.size;
  o["sha256"] = r.sha256.toStdString();
  o["urls"] = urlsJson(r.urls);
  if (!r.notes.isEmpty()) o["notes"] = notesJson(r.notes);
  return o;
}

Json iosJson(const IosRelease& r) {
  Json o = Json::object();
  o["version"] = r.version.toStdString();
  o["build"] = r.build;
  o["store_url"] = urlText(r.storeUrl);
  o["rollout"] = r.rollout;
  if (!r.notes.isEmpty()) o["notes"] = notesJson(r.notes);
  return o;
}

// Writes one line without indentation and leaves non-ASCII text unescaped. With the replace
// handler, invalid UTF-8 becomes a replacement character; the default handler would throw.
QByteArray compact(const Json& value) {
  return QByteArray::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace

// toString() reads m_rejection, so that member must be initialised before m_what.
ManifestRejected::ManifestRejected(ManifestRejection rejection)
    : m_rejection(rejection), m_what(toString().toStdString()) {}

QString ManifestRejected::toString() const {
  return QStringLiteral("ManifestRejected(") + enumName(m_rejection) + u')';
}

QByteArray UpdateRelease::toJson() const { return compact(releaseJson(*this)); }

QByteArray IosRelease::toJson() const { return compact(iosJson(*this)); }

// The pointer refers into this manifest's own list and is valid only while the manifest lives and
// the list is unchanged. Null means no such key; parsePayload stores "ios" apart, so it is not
// found here.
const UpdateRelease* UpdateManifest::release(const QString& key) const {
  for (const UpdateRelease& r : m_platforms) {
    if (r.key == key) return &r;
  }
  return nullptr;
}

UpdateManifest UpdateManifest::parsePayload(const QByteArray& bytes) {
  // The size limit comes first, so an oversized payload is refused without being parsed.
  if (bytes.size() > kMaxPayloadBytes) throw ManifestRejected(ManifestRejection::tooLarge);
  const std::optional<Json> parsed = parseUpdateJson(bytes);
  if (!parsed || !parsed->is_object()) throw ManifestRejected(ManifestRejection::badPayload);
  const Json& root = *parsed;

  UpdateManifest m;
  // The schema is judged before the other members, so a manifest with schema 2 is reported as
  // newerSchema even if the rest has changed shape. Missing or null counts as 1; 0, 1.0 or "1" is
  // badPayload.
  if (const auto it = root.find("schema"); it != root.end() && !it->is_null()) {
    const auto schema = integerOf(*it);
    if (!schema || *schema < 1) throw ManifestRejected(ManifestRejection::badPayload);
    if (*schema > 1) throw ManifestRejected(ManifestRejection::newerSchema);
  }
  m.m_schema = 1;

  const auto published = root.find("published_at");
  if (published == root.end() || !published->is_string()) throw ManifestRejected(ManifestRejection::badPayload);
  const auto time = parsePublishedAt(jsonString(*published));
  if (!time) throw ManifestRejected(ManifestRejection::badPayload);
  m.m_publishedAt = *time;

  const auto platforms = root.find("platforms");
  if (platforms == root.end() || !platforms->is_object()) throw ManifestRejected(ManifestRejection::badPayload);
  // A refused entry is recorded by key instead of throwing, so a caller can tell a skipped
  // platform from an absent one. An empty object is accepted and gives no releases.
  for (const auto& [rawKey, value] : platforms->items()) {
    const QString key = QString::fromStdString(rawKey);
    if (key == u"ios") {
      if (auto ios = readIosRelease(value)) {
        m.m_ios = std::move(ios);
      } else {
        m.m_skippedKeys.append(key);
      }
    } else if (auto r = readRelease(key, value)) {
      m.m_platforms.append(std::move(*r));
    } else {
      m.m_skippedKeys.append(key);
    }
  }

  // Lenient, unlike the mirrors of a release: bad addresses are dropped one by one, and a missing
  // or mistyped list leaves none.
  if (const auto urls = root.find("manifest_urls"); urls != root.end() && urls->is_array()) {
    for (const Json& element : *urls) {
      if (auto url = urlOf(element)) m.m_manifestUrls.append(*url);
    }
  }
  return m;
}

std::optional<QUrl> UpdateManifest::parseUrl(const QString& text) {
  // Measured before trimming, so surrounding blanks count towards the limit.
  if (text.size() > kMaxUrlLength) return std::nullopt;
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  const QUrl url(trimmed, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty() || url.hasFragment()) return std::nullopt;
  if (!hasUsablePort(url)) return std::nullopt;
  if (url.scheme().compare(u"https", Qt::CaseInsensitive) != 0) return std::nullopt;
  return url;
}

bool UpdateManifest::hasUsablePort(const QUrl& url) {
  if (!url.isValid()) return false;
  // QUrl keeps -1 for "no port" and refuses ports it cannot read; an
  // authority ending in ":" has no port either.
  const int port = url.port();
  return port == -1 || (port >= 1 && port <= 65535);
}

// User info, query and fragment are left out because they can carry credentials. A port outside 1
// to 65535 is shown as "?".
QString UpdateManifest::redact(const QUrl& url) {
  if (!url.isValid()) return QStringLiteral("?");
  QString out = url.scheme() + QStringLiteral("://") + url.host(QUrl::FullyEncoded);
  if (url.port() != -1) out += u':' + (hasUsablePort(url) ? QString::number(url.port()) : QStringLiteral("?"));
  return out + url.path(QUrl::FullyEncoded);
}

QString UpdateManifest::redactText(const QString& text) {
  const QUrl url(text.trimmed(), QUrl::StrictMode);
  if (url.isValid() && !url.host().isEmpty()) return redact(url);
  // A text QUrl refuses: split it by hand, keeping only what redact keeps.
  const QString t = text.trimmed();
  const qsizetype sep = t.indexOf(QStringLiteral("://"));
  if (sep <= 0) return QStringLiteral("?");
  const QString scheme = t.left(sep);
  QString rest = t.mid(sep + 3);
  // Cut the query and fragment first, so that a "/" or "@" inside them is not taken for part of
  // the address.
  for (const QChar stop : {QChar(u'?'), QChar(u'#')}) {
    if (const qsizetype i = rest.indexOf(stop); i >= 0) rest.truncate(i);
  }
  const qsizetype slash = rest.indexOf(u'/');
  QString authority = slash >= 0 ? rest.left(slash) : rest;
  const QString path = slash >= 0 ? rest.mid(slash) : QString();
  // Searches for the last "@", since user info may contain one itself; stopping at the first would
  // leave its tail in the host.
  if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0) authority = authority.mid(at + 1);
  // In a bracketed IPv6 host the search starts at "]", so in "[::1]:443" the colon before 443 is
  // found, not one inside the address.
  const qsizetype colon = authority.startsWith(u'[') ? authority.indexOf(u':', authority.indexOf(u']'))
                                                      : authority.lastIndexOf(u':');
  QString host = colon >= 0 ? authority.left(colon) : authority;
  if (host.isEmpty()) return QStringLiteral("?");
  QString out = scheme + QStringLiteral("://") + host;
  if (colon >= 0) {
    bool ok = false;
    const int port = authority.mid(colon + 1).toInt(&ok);
    // For example, "u@h:99999/a?b" after the scheme comes out as "h:?/a".
    out += u':' + (ok && port >= 1 && port <= 65535 ? QString::number(port) : QStringLiteral("?"));
  }
  return out + path;
}

QString UpdateManifest::formatPublishedAt(TimePoint time) {
  using namespace std::chrono;
  // floor rounds towards the past, where a plain cast would round towards zero. For 1.5 seconds
  // before 1970 it gives -2 seconds, day -1 and clock 23:59:58. Fractions of a second are lost.
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto days = floor<std::chrono::days>(seconds);
  const year_month_day date(days);
  const hh_mm_ss clock(seconds - days);
  return QStringLiteral("%1-%2-%3T%4:%5:%6Z")
      .arg(static_cast<int>(date.year()), 4, 10, QChar(u'0'))
      .arg(static_cast<unsigned>(date.month()), 2, 10, QChar(u'0'))
      .arg(static_cast<unsigned>(date.day()), 2, 10, QChar(u'0'))
      .arg(clock.hours().count(), 2, 10, QChar(u'0'))
      .arg(clock.minutes().count(), 2, 10, QChar(u'0'))
      .arg(clock.seconds().count(), 2, 10, QChar(u'0'));
}

std::optional<TimePoint> UpdateManifest::parsePublishedAt(const QString& text) {
  // RFC 3339 in UTC only: an upper-case "Z", no numeric offset.
  static const QRegularExpression re(
      QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(?:\\.(\\d{1,9}))?Z\\z"));
  const auto m = re.match(text);
  if (!m.hasMatch()) return std::nullopt;
  using namespace std::chrono;
  const year_month_day date{year(m.captured(1).toInt()), month(m.captured(2).toUInt()), day(m.captured(3).toUInt())};
  const int hour = m.captured(4).toInt();
  const int minute = m.captured(5).toInt();
  const int second = m.captured(6).toInt();
  // The pattern checks only digits and their places. This refuses dates such as 2023-02-29, and
  // also second 60, so leap seconds are not accepted.
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  microseconds fraction{0};
  // Padding and then cutting to six digits gives microseconds: "5" becomes "500000", and
  // "123456789" is cut to "123456" without rounding.
  if (m.hasCaptured(7)) fraction = microseconds((m.captured(7) + QStringLiteral("000000")).left(6).toLongLong());
  return TimePoint(sys_days(date).time_since_epoch() + hours(hour) + minutes(minute) + seconds(second) + fraction);
}

// Writes the form parsePayload reads, with iOS back among the platforms. Skipped keys are not
// written, so refused entries do not survive a round trip.
QByteArray UpdateManifest::toJson() const {
  Json o = Json::object();
  o["schema"] = m_schema;
  o["published_at"] = formatPublishedAt(m_publishedAt).toStdString();
  if (!m_manifestUrls.isEmpty()) o["manifest_urls"] = urlsJson(m_manifestUrls);
  Json platforms = Json::object();
  for (const UpdateRelease& r : m_platforms) platforms[r.key.toStdString()] = releaseJson(r);
  if (m_ios) platforms["ios"] = iosJson(*m_ios);
  o["platforms"] = std::move(platforms);
  return compact(o);
}

}  // namespace vantor
