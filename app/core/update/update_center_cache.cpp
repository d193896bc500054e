/*
 * Removes leftover files from the update work folder. It first collects the file names that the
 * center's install, hand-off and download state still refers to, then walks the folder listing and
 * deletes what neither those names nor the build number in the file name protects. The result
 * depends on that state being up to date before the call. File system errors are logged and do not
 * reach the caller.
 */
#include "core/update/update_center.h"

// The sweep of the update work folder: what a package download, an install
// in flight or an older build still needs stays; the rest goes.

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include "core/diag/diagnostic_log.h"
#include "core/update/update_center_parts.h"
#include "core/update/update_downloader.h"
#include "core/update/update_file_system.h"

namespace vantor {

using namespace update_center_parts;

namespace {

constexpr qint64 kStaleUnknownFileMs = 24LL * 3600 * 1000;

// Group 1 is the build number and group 3 the suffix of an unfinished download. For
// "app-1.2.0-57.apk.part.meta" they are "57" and ".part.meta"; for a complete package group 3 is
// empty.
const QRegularExpression& packagePattern() {
  static const QRegularExpression pattern(
      QStringLiteral("^[a-z0-9-]+-[0-9A-Za-z.+_-]+-(\\d+)\\.(apk|exe|zip)(\\.part(\\.meta)?)?$"));
  return pattern;
}

}  // namespace

void UpdateCenter::wipeDownloads(bool all, const std::optional<UpdateRelease>& keep) {
  if (m_target.workDirectory.isEmpty()) return;
  std::optional<std::vector<UpdateFolderEntry>> entries;
  try {
    entries = m_files.list(m_target.workDirectory);
  } catch (const UpdateFileError& e) {
    m_log.warn(kUpdateCenterTag, QStringLiteral("cache cleanup failed: ") + e.codeText());
    return;
  }
  if (!entries) return;

  const QString& extension = m_target.packageExtension;
  QSet<QString> spared;
  if (m_installingFile) spared.insert(*m_installingFile);
  if (m_handingOff && m_readyPackage) spared.insert(QFileInfo(m_readyPackage->path).fileName());
  for (const auto& package : m_handedOff) spared.insert(QFileInfo(package.path).fileName());
  for (const auto& [ticket, release] : m_busy) {
    spared.insert(UpdateDownloader::fileNameFor(release, extension));
    spared.insert(UpdateDownloader::legacyNameFor(release, extension));
  }
  std::optional<QString> keptName;
  std::optional<QString> keptLegacy;
  if (keep) {
    keptName = UpdateDownloader::fileNameFor(*keep, extension);
    keptLegacy = UpdateDownloader::legacyNameFor(*keep, extension);
  }
  const bool installPending = m_installingFile.has_value() || m_pendingInProgress.has_value();
  const QString readyName = m_readyPackage ? QFileInfo(m_readyPackage->path).fileName() : QString();
  const qint64 now = m_clock.wallMs();
  const QDir folder(m_target.workDirectory);

  for (const UpdateFolderEntry& entry : *entries) {
    const QString& name = entry.name;
    const QRegularExpressionMatch match = packagePattern().match(name);
    if (!match.hasMatch()) {
      // A name that is not a package's goes only when no package is kept, spared or pending, and
      // then only after 24 hours. An entry without a modification time stays.
      if (keep || !spared.isEmpty() || installPending) continue;
      if (!entry.modifiedMs || now - *entry.modifiedMs <= kStaleUnknownFileMs) continue;
    } else {
      if (entry.kind != UpdateFolderEntry::Kind::regular) continue;
      bool readable = false;
      const qint64 build = match.captured(1).toLongLong(&readable);
      const QString suffix = match.captured(3);
      // Partial files are judged by the package they belong to, so sparing "x.apk" also spares
      // "x.apk.part" and "x.apk.part.meta".
      const QString base = name.left(name.size() - suffix.size());
      if (spared.contains(base) || (readable && m_pendingInProgress == build) || keptName == base) continue;
      // Under the legacy name, partial files stay until a package is ready, and a complete file
      // stays if it is the ready package itself. Other files fall through to the build check
      // below.
      if (keptLegacy == base) {
        if (!suffix.isEmpty() && !m_readyPackage) continue;
        if (suffix.isEmpty() && m_readyPackage && readyName == name) continue;
      }
      // Without "all", a newer build or an unreadable number stays. With build 57 running, files
      // of 56 and 57 go and 58 stays; with "all", 58 goes too.
      if (!all && (!readable || build > m_currentBuild)) continue;
    }
    try {
      if (entry.kind == UpdateFolderEntry::Kind::directory) {
        m_files.removeTree(folder.filePath(name));
      } else {
        m_files.remove(folder.filePath(name));
      }
    } catch (const UpdateFileError& e) {
      m_log.warn(kUpdateCenterTag, QStringLiteral("cache file busy: ") + e.codeText());
    }
  }
}

}  // namespace vantor
