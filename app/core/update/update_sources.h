#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

#include "base/async/cancel_token.h"
#include "core/contracts/update_installer.h"
#include "core/update/update_manifest.h"

namespace vantor {

struct ManifestFetch;

// Where the update center gets manifests: UpdateChecker, or a fake.
class UpdateManifestSource {
 public:
  virtual ~UpdateManifestSource() = default;
  virtual QCoro::Task<ManifestFetch> fetch() = 0;
  // False when no manifest address or no signing key is known: a fetch
  // would send nothing.
  virtual bool configured() const { return true; }
};

// Where the update center gets packages: UpdateDownloader, or a fake.
class UpdatePackageSource {
 public:
  using Progress = std::function<void(qint64 bytesPresent)>;
  virtual ~UpdatePackageSource() = default;
  virtual QCoro::Task<VerifiedPackage> download(UpdateRelease release, CancelToken cancel, QString workDirectory,
                                                QString extension, bool legacyNameInUse, Progress progress) = 0;
  // Both hash a whole package: off the event loop, awaited.
  virtual QCoro::Task<std::optional<VerifiedPackage>> existing(UpdateRelease release, QString workDirectory,
                                                               QString extension, bool legacyNameInUse) = 0;
  virtual QCoro::Task<bool> verifyPackage(QString path, UpdateRelease release) = 0;
};

}  // namespace vantor
