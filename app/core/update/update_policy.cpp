/*
 * Decides from plain values whether a manifest yields an offer: the installation id hashes to a
 * bucket, and pick weighs that bucket and the running build against one release. Nothing is
 * stored, so equal inputs give equal answers.
 */
#include "core/update/update_policy.h"

#include <QCryptographicHash>

#include "base/build/build_version.h"

namespace vantor {

int UpdatePolicy::bucketOf(const QString& installId) {
  const QByteArray digest = QCryptographicHash::hash(installId.toUtf8(), QCryptographicHash::Sha256);
  quint32 n = 0;
  // The cast keeps bytes from 0x80 up from being sign-extended over the higher bits. Bytes 0, 0,
  // 1, 2 give 258, hence bucket 58.
  for (int i = 0; i < 4; ++i) n = (n << 8) | static_cast<quint8>(digest.at(i));
  return static_cast<int>(n % 100);
}

std::optional<UpdateOffer> UpdatePolicy::pick(int bucket, qint64 current, const UpdateManifest& manifest,
                                             const QStringList& keys) {
  for (const QString& key : keys) {
    const UpdateRelease* release = manifest.release(key);
    if (!release) continue;
    if (release->build <= current) return std::nullopt;  // later keys are not consulted
    // A rollout of 25 admits buckets 0 to 24; 100 or more ignores the bucket, and 0 or less admits
    // nobody.
    if (release->rollout >= 100 || (release->rollout > 0 && bucket < release->rollout)) {
      return UpdateOffer{*release, current < release->minimumBuild};
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<QString> UpdatePolicy::notesFor(const ReleaseNotes& notes, const QString& code) {
  for (const QString& language : {code, QStringLiteral("en"), QStringLiteral("zh-Hans"), QStringLiteral("zh")}) {
    for (const auto& [tag, text] : notes) {
      if (tag == language && !text.trimmed().isEmpty()) return text.trimmed();
    }
  }
  return std::nullopt;
}

qint64 UpdatePolicy::parseBuild() {
  const std::string_view text = build::buildNumberText();
  return parseBuild(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

qint64 UpdatePolicy::parseBuild(const QString& text) {
  bool ok = false;
  const qint64 n = text.trimmed().toLongLong(&ok);
  // With 0 as the running build, a release with a positive build counts as newer.
  return ok ? n : 0;
}

}  // namespace vantor
