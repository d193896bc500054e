#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "core/update/update_manifest.h"

namespace vantor {

// The release offered to this installation; a forced offer cannot be declined.
struct UpdateOffer {
  UpdateRelease release;
  bool forced = false;

  bool operator==(const UpdateOffer&) const = default;
};

// Pure rules: rollout bucket, the pick of the release, release notes by
// language and the running build.
class UpdatePolicy final {
 public:
  UpdatePolicy() = delete;

  // The first four bytes of SHA-256 of the id (big-endian) modulo 100.
  static int bucketOf(const QString& installId);
  // The release of the first accepted key the manifest holds, when its build
  // is newer than `current` and the rollout reaches `bucket`.
  static std::optional<UpdateOffer> pick(int bucket, qint64 current, const UpdateManifest& manifest,
                                         const QStringList& keys);
  // The notes in `code`, else "en", "zh-Hans", "zh"; the first not blank, trimmed.
  static std::optional<QString> notesFor(const ReleaseNotes& notes, const QString& code);
  // The running build (build::buildNumberText); 0 when unreadable.
  static qint64 parseBuild();
  static qint64 parseBuild(const QString& text);
};

}  // namespace vantor
