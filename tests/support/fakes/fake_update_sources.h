#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/update/update_checker.h"
#include "core/update/update_downloader.h"
#include "core/update/update_sources.h"
#include "support/fakes/scripted_call.h"

namespace vantor::test {

// A manifest source answering from a script; no manifest by default.
class FakeManifestSource final : public UpdateManifestSource {
 public:
  ScriptedCall<ManifestFetch> fetchCall;
  bool isConfigured = true;
  QCoro::Task<ManifestFetch> fetch() override { return fetchCall.answer(); }
  bool configured() const override { return isConfigured; }
};

// A package source over a real folder: a download writes `size` bytes under
// the downloader's file name (unless a scripted step answers instead), a
// package counts as verified while its size matches the release.
class FakePackageSource final : public UpdatePackageSource {
 public:
  ScriptedCall<VerifiedPackage, UpdateRelease> downloadCall;
  QList<CancelToken> tokens;
  QList<Progress> progress;
  QList<bool> legacyFlags;
  bool existingThrows = false;

  static VerifiedPackage packageAt(const QString& path, const UpdateRelease& release) {
    return VerifiedPackage{path, release.key, release.version, release.build, release.sha256, release.size};
  }
  // Writes the release's package file into `folder` and returns it.
  static VerifiedPackage writePackage(const UpdateRelease& release, const QString& folder, const QString& extension) {
    QDir().mkpath(folder);
    const QString path = folder + u'/' + UpdateDownloader::fileNameFor(release, extension);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(QByteArray(release.size, 'p'));
    return packageAt(path, release);
  }

  QCoro::Task<VerifiedPackage> download(UpdateRelease release, CancelToken cancel, QString workDirectory,
                                        QString extension, bool legacyNameInUse, Progress onProgress) override {
    tokens.append(cancel);
    progress.append(std::move(onProgress));
    legacyFlags.append(legacyNameInUse);
    if (downloadCall.hasQueued()) return downloadCall.answer(release);
    const VerifiedPackage package = writePackage(release, workDirectory, extension);
    return downloadCall.answerWith(release, package);
  }
  QCoro::Task<std::optional<VerifiedPackage>> existing(UpdateRelease release, QString workDirectory,
                                                       QString extension, bool) override {
    if (existingThrows) throw std::runtime_error("listing failed");
    const QString path = workDirectory + u'/' + UpdateDownloader::fileNameFor(release, extension);
    if (!sizeMatches(path, release)) co_return std::nullopt;
    co_return packageAt(path, release);
  }
  QCoro::Task<bool> verifyPackage(QString path, UpdateRelease release) override {
    co_return sizeMatches(path, release);
  }
  static bool sizeMatches(const QString& path, const UpdateRelease& release) {
    const QFileInfo info(path);
    return info.isFile() && info.size() == release.size;
  }
};

}  // namespace vantor::test
