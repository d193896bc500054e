/*
 * Hands a verified portable update to an external script that replaces the program's files after
 * the program quits. startPortableSwap checks the zip and the program folder, has checkedCopyOf
 * sweep old hand-off folders and make a hashed copy in a fresh one, then writes and starts the
 * script. awaitScriptTakeover polls for the script's started file and only then asks the app to
 * quit. The work folder is judged by WorkFolderWalk before anything is swept from it or copied
 * into it. Failures after the copy go mostly through abandon, which removes the hand-off folder,
 * and script results become user-facing failures in swapOutcome.
 */
#include "platform/windows/update_handoff.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <deque>
#include <filesystem>
#include <system_error>

#include "base/async/clock.h"
#include "base/async/run_heavy.h"
#include "core/files/windows_error_code.h"
#include "core/model/apple_text.h"
#include "core/update/update_file_system.h"
#include "platform/desktop/account_directory.h"
#include "platform/desktop/desktop_app_quit.h"
#include "platform/windows/checked_package_copy.h"
#include "platform/windows/portable_zip_layout.h"
#include "platform/windows/update_process_launcher.h"

namespace vantor::handoff {
namespace {

// Shared by the code that creates hand-off folders and the sweep that deletes them. With a changed
// prefix, the sweep no longer recognises folders left under the old one.
const QString kHandoffPrefix = QStringLiteral("handoff-");
constexpr qint64 kResultLimit = 4096;

}  // namespace

// Adds a separator only when the folder has none, so "/w" and "/w/" both give "/w/name" on Linux.
// Paths are compared as text in the sweep's keep list, so build them through this function.
QString inFolder(const QString& folder, const QString& name) {
  if (folder.endsWith(QDir::separator()) || folder.endsWith(u'/') || folder.endsWith(u'\\')) return folder + name;
  return folder + QDir::separator() + name;
}

QString folderOf(const QString& path) { return QDir::toNativeSeparators(QFileInfo(path).absolutePath()); }

// The description of a failed file operation: its name and the Windows number.
QString describeFileError(const UpdateFileError& error) {
  // The trim drops the joining space when codeText is empty.
  return AppleText::trimWhitespacesAndNewlines(error.operation() + u' ' + error.codeText());
}

namespace {

// Links followed before a path counts as unreadable, as the kernel counts.
constexpr int kMaxLinks = 40;

// Walks a path from the top as the kernel resolves it, judging every folder it
// passes through: each link's owner, and the folders its target passes through
// in turn. The work folder and the folder above it (the two the update makes
// and writes in) must be the user's own and closed to others; every other
// folder may also be root's, or open to others with the sticky bit that keeps
// them to their own names. Who else may write a folder is judged by
// folderWriters: its mode and its ACL, groups by number. Folders above the
// user's home are not judged: who can swap the home can do anything as the
// user already.
class WorkFolderWalk {
 public:
  // Keeps the home both as the account names it and as realpath resolves it, because a path may
  // use either spelling. If realpath fails, m_realHome stays empty and begin starts at the root
  // instead.
  WorkFolderWalk(const AccountDirectory& accounts, uid_t user) : m_accounts(accounts), m_user(user) {
    if (const auto me = accounts.account(user); me && !me->home.isEmpty()) {
      m_home = QDir::cleanPath(QFile::decodeName(me->home));
      char* resolved = ::realpath(me->home.constData(), nullptr);
      if (resolved != nullptr) {
        m_realHome = QFile::decodeName(resolved);
        ::free(resolved);
      }
    }
  }

  // Returns none when the folder is acceptable. Pending path parts wait in a queue; each is looked
  // up, judged and appended to m_current, and a link is replaced in the queue by the parts of its
  // target.
  std::optional<WorkFolderRefusal> judge(const QString& work) {
    const QString named = QDir::cleanPath(QFileInfo(work).absoluteFilePath());
    const QStringList parts = named.split(u'/', Qt::SkipEmptyParts);
    std::deque<Step> steps;
    // The last two parts carry the stricter rule. For /home/u/app/update these are "app" and
    // "update", at indexes 2 and 3 of 4.
    for (qsizetype i = 0; i < parts.size(); ++i) steps.push_back(Step{parts[i], i >= parts.size() - 2});
    if (auto why = begin(named, steps)) return why;
    while (!steps.empty()) {
      const Step step = steps.front();
      steps.pop_front();
      if (step.name == u"." || step.name == u"..") {
        // Cutting the last name off gives the real parent, because m_current is built from
        // resolved folders: links are replaced before they can become part of it.
        if (step.name == u"..") m_current = parentOf(m_current);
        if (auto why = judgeFolder(m_current, step.own)) return why;
        continue;
      }
      const QString next = m_current == u'/' ? m_current + step.name : m_current + u'/' + step.name;
      const QByteArray native = QFile::encodeName(next);
      // lstat shows the link itself; stat would follow it and hide its owner and target.
      struct stat entry {};
      if (::lstat(native.constData(), &entry) != 0) {
        // The rest is made user-only when the update first needs it.
        if (errno == ENOENT) return std::nullopt;
        return refusal(next, step.own, QStringLiteral(" cannot be read"));
      }
      if (S_ISLNK(entry.st_mode)) {
        // Root may own a link on the way, but not one standing for a folder that must be the
        // user's own.
        if (entry.st_uid != m_user && (step.own || entry.st_uid != 0)) {
          return refusal(next, step.own, QStringLiteral(" belongs to another user"));
        }
        QByteArray target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(native.constData(), target.data(), target.size());
        // The link count runs over the whole walk, so a loop of links ends at the 41st. A length
        // equal to the buffer size may mean a truncated target, so it is refused as well.
        if (++m_links > kMaxLinks || length <= 0 || length >= target.size()) {
          return refusal(next, step.own, QStringLiteral(" cannot be read"));
        }
        target.truncate(length);
        QString path = QFile::decodeName(target);
        // A relative target is resolved from the folder that holds the link, not from the
        // process's working directory.
        if (!path.startsWith(u'/')) path = m_current + u'/' + path;
        // The target stands in the link's place, the last of its folders in the link's role.
        const QStringList targetParts = path.split(u'/', Qt::SkipEmptyParts);
        // If the own step "update" in /home/u/app links to "../data/w", the queue receives home,
        // u, app, .., data and w, and only w inherits the own role.
        std::deque<Step> replaced;
        for (qsizetype i = 0; i < targetParts.size(); ++i) {
          replaced.push_back(Step{targetParts[i], step.own && i == targetParts.size() - 1});
        }
        // A link to "/" leaves no parts. The "." step makes sure that folder is still judged in
        // the link's role.
        if (replaced.empty()) replaced.push_back(Step{QStringLiteral("."), step.own});
        steps.insert(steps.begin(), replaced.begin(), replaced.end());
        // The queue now begins with an absolute path, so the start folder must be chosen again;
        // keeping the old m_current would append the target to it.
        if (auto why = begin(path, steps)) return why;
        continue;
      }
      if (!S_ISDIR(entry.st_mode)) return refusal(next, step.own, QStringLiteral(" is not a folder"));
      if (auto why = judgeEntry(next, entry, step.own)) return why;
      m_current = next;
    }
    return std::nullopt;
  }

 private:
  struct Step {
    QString name;
    bool own = false;  // the folder reached must be the user's own
  };

  // Gives "/" for both "/a" and "/", so climbing above the root stays at the root.
  static QString parentOf(const QString& folder) {
    const qsizetype cut = folder.lastIndexOf(u'/');
    return cut <= 0 ? QStringLiteral("/") : folder.left(cut);
  }

  // Where a walk of the absolute `path` starts: the home, when the path lies
  // in it, else the root. The leading steps that name the start are dropped.
  std::optional<WorkFolderRefusal> begin(const QString& path, std::deque<Step>& steps) {
    m_current = QStringLiteral("/");
    for (const QString& home : {m_home, m_realHome}) {
      // A home of "/" has no parts and would match any path, which would skip the normal start at
      // the root.
      if (home.isEmpty() || m_realHome.isEmpty() || home == u'/') continue;
      const QStringList homeParts = home.split(u'/', Qt::SkipEmptyParts);
      if (steps.size() < static_cast<size_t>(homeParts.size())) continue;
      bool inside = true;
      for (qsizetype i = 0; i < homeParts.size() && inside; ++i) inside = steps[i].name == homeParts[i];
      // A later ".." could climb out of the home, so such a path is walked from the root and the
      // folders it passes are judged.
      for (size_t i = homeParts.size(); i < steps.size() && inside; ++i) inside = steps[i].name != u"..";
      if (!inside) continue;
      bool own = false;
      for (qsizetype i = 0; i < homeParts.size(); ++i) {
        // The home may itself be one of the two strict folders. With home /home/u and work
        // /home/u/work, the dropped step "u" is marked own, so the home must pass the strict rule.
        own = own || steps.front().own;
        steps.pop_front();
      }
      // The walk goes on from the resolved home whichever spelling matched, so that m_current
      // holds no links.
      m_current = m_realHome;
      return judgeFolder(m_current, own);
    }
    if (!path.startsWith(u'/')) return refusal(path, false, QStringLiteral(" cannot be read"));
    return judgeFolder(m_current, false);
  }

  std::optional<WorkFolderRefusal> judgeFolder(const QString& folder, bool own) {
    struct stat entry {};
    if (::stat(QFile::encodeName(folder).constData(), &entry) != 0) {
      return refusal(folder, own, QStringLiteral(" cannot be read"));
    }
    return judgeEntry(folder, entry, own);
  }

  std::optional<WorkFolderRefusal> judgeEntry(const QString& folder, const struct stat& entry, bool own) {
    if (entry.st_uid != m_user && (own || entry.st_uid != 0)) {
      return refusal(folder, own, QStringLiteral(" belongs to another user"));
    }
    const FolderWriters writers = folderWriters(QFile::encodeName(folder), entry, m_accounts, m_user);
    if (writers == FolderWriters::unreadable) return refusal(folder, own, QStringLiteral(" cannot be read"));
    // With the sticky bit, as in a /tmp of mode 1777, others may add files but not rename or
    // delete a user's. That is enough for a folder above, never for an own one.
    if (writers == FolderWriters::others && (own || (entry.st_mode & S_ISVTX) == 0)) {
      return refusal(folder, own, QStringLiteral(" can be written by other users"));
    }
    return std::nullopt;
  }

  static WorkFolderRefusal refusal(const QString& folder, bool own, const QString& why) {
    const QString prefix = own ? QStringLiteral("work folder ") + folder
                               : QStringLiteral("folder ") + folder + QStringLiteral(" above the work folder");
    return WorkFolderRefusal{folder, prefix + why};
  }

  const AccountDirectory& m_accounts;
  const uid_t m_user;
  QString m_home;
  QString m_realHome;
  QString m_current;
  int m_links = 0;
};

}  // namespace

// A new walk is built for each call because its link count and current folder are not reset. The
// effective user id decides who "the user" is, and null accounts select the system's directory.
std::optional<WorkFolderRefusal> workFolderRefusal(const QString& work, const AccountDirectory* accounts) {
  return WorkFolderWalk(accounts != nullptr ? *accounts : AccountDirectory::system(), ::geteuid()).judge(work);
}

// A returned text means refused, and none means the folder passed. A folder that does not exist
// yet also passes, so callers that need it to exist must test that themselves.
std::optional<QString> untrustedWorkFolders(const QString& work, const AccountDirectory* accounts) {
  if (auto refusal = workFolderRefusal(work, accounts)) return refusal->description;
  return std::nullopt;
}

// The result is true even when something could not be deleted, so it tells nothing about success.
// remove_all deletes a link itself and does not follow it.
bool removeTree(const QString& path) {
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(path).toStdString()), ignored);
  return true;
}

// Hand-off folders of earlier runs: their installers finished before this
// program started again. Only in a folder that exists and is the user's own.
bool removeEarlierHandoffs(const HandoffSweep& sweep) {
  // isDir is needed beside the judgement, which accepts a missing folder.
  if (sweep.work.isEmpty() || !QFileInfo(sweep.work).isDir() || untrustedWorkFolders(sweep.work, sweep.accounts)) {
    return false;
  }
  namespace fs = std::filesystem;
  // This error belongs to the iteration and ends it. Failures on a single entry go to statusError
  // instead, so one folder that cannot be removed does not stop the sweep.
  std::error_code error;
  for (fs::directory_iterator it(fs::path(QFile::encodeName(sweep.work).toStdString()), error), end;
       !error && it != end; it.increment(error)) {
    const QString name = QFile::decodeName(QByteArray::fromStdString(it->path().filename().native()));
    std::error_code statusError;
    // is_directory follows links, hence the separate is_symlink test: a link named like a hand-off
    // folder is left alone. Entries in keep must be full paths spelled as inFolder makes them.
    if (!name.startsWith(kHandoffPrefix) || sweep.keep.contains(inFolder(sweep.work, name)) ||
        !it->is_directory(statusError) || it->is_symlink(statusError)) {
      continue;
    }
    fs::remove_all(it->path(), statusError);
  }
  return true;
}

// Off the loop, whatever there is to remove: judging the folder lists accounts.
QCoro::Task<void> sweepHandoffs(HandoffSweep sweep) {
  // The size just above the threshold puts even a small sweep in the heavy class.
  QCoro::Task<bool> sweeping = runHeavy(&removeEarlierHandoffs, std::move(sweep), kHeavyThreshold + 1);
  co_await std::move(sweeping);
}

// Bundles the arguments because runHeavy passes one value to its function. accounts is a plain
// pointer used off the loop, so it must outlive the task.
struct HandoffFolderRequest {
  QString work;
  const AccountDirectory* accounts = nullptr;
};

// Checks the work folder is ours and opens a new user-only folder in it for
// the checked copy.
QString openHandoffFolder(const HandoffFolderRequest& request) {
  // The refusal text takes the place of the operation name and there is no error code, so
  // describeFileError shows the sentence as the reason.
  if (auto why = untrustedWorkFolders(request.work, request.accounts)) throw UpdateFileError(*why, std::nullopt);
  // mkdtemp overwrites the six X characters in place, so pattern holds the final name afterwards.
  // It creates the folder with mode 0700 and never reuses an existing one.
  QByteArray pattern = QFile::encodeName(inFolder(request.work, kHandoffPrefix + QStringLiteral("XXXXXX")));
  if (::mkdtemp(pattern.data()) == nullptr) throw UpdateFileError(QStringLiteral("mkdir"), windowsErrorFromErrno(errno));
  return QFile::decodeName(pattern);
}

struct CopyRequest {
  QString source;
  QString target;
  qint64 size = 0;
  QString sha256;
};

bool copyChecked(const CopyRequest& request) {
  return CheckedPackageCopy::copy(request.source, request.target, request.size, request.sha256);
}

InstallFailed launchFailed(QString detail) { return InstallFailed{QStringLiteral("launchFailed"), std::move(detail)}; }

std::optional<InstallFailed> portableSwapRefusal(UpdateFileSystem& files, const QString& packagePath,
                                                 const QString& mainExecutable, const QString& executablePath,
                                                 qint64 processId) {
  if (!packagePath.endsWith(QStringLiteral(".zip"), Qt::CaseInsensitive) || !QFileInfo(packagePath).isFile()) {
    return InstallFailed{QStringLiteral("invalidPackage"), QStringLiteral("portable zip missing")};
  }
  const PortableZipLayout layout = PortableZipLayout::read(packagePath, mainExecutable);
  // A zip64 package has a root although its entries were not examined, so it passes here.
  if (!layout.root) return InstallFailed{QStringLiteral("invalidPackage"), layout.error};

  // Creating and deleting a real file tests what the swap needs in the program's folder. The
  // process id keeps instances from sharing a probe name.
  const QString probe =
      inFolder(folderOf(executablePath), QStringLiteral(".vantor-update-probe-") + QString::number(processId));
  try {
    files.writeWhole(probe, QByteArrayLiteral("probe"));
    files.remove(probe);
  } catch (const UpdateFileError& error) {
    return InstallFailed{QStringLiteral("unsupported"), QStringLiteral("portable folder is not writable (") +
                                                            (error.code() ? error.codeText() : error.operation()) +
                                                            u')'};
  }
  return std::nullopt;
}

InstallFailed mismatchFailure() {
  return InstallFailed{QStringLiteral("invalidPackage"),
                       QStringLiteral("size/SHA-256 no longer matches the signed manifest")};
}

// The package as copied into its own hand-off folder; a failure ends the install.

// A hold cannot stop another writer on this system: what is started later is
// this copy, made from the bytes hashed just now.
QCoro::Task<CheckedCopy> checkedCopyOf(UpdateFileSystem& files, QString work, VerifiedPackage package,
                                       QString failurePrefix, const AccountDirectory* accounts) {
  CheckedCopy copy;
  copy.size = package.size;
  // The keep list is empty, so each earlier hand-off folder in work goes before a new one is made.
  // Installs that share a work folder must therefore not overlap.
  QCoro::Task<void> sweeping = sweepHandoffs(HandoffSweep{work, {}, accounts});
  co_await std::move(sweeping);
  std::optional<QString> unprepared;
  try {
    // The work folder is made user-only where created, then judged off the loop.
    files.makeDirectories(work);
    QCoro::Task<QString> opening = runHeavy(&openHandoffFolder, HandoffFolderRequest{work, accounts}, kHeavyThreshold + 1);
    copy.folder = co_await std::move(opening);
  } catch (const UpdateFileError& error) {
    unprepared = describeFileError(error);
  }
  if (unprepared) {
    copy.failure = launchFailed(failurePrefix + *unprepared);
    co_return copy;
  }
  copy.path = inFolder(copy.folder, QFileInfo(package.path).fileName());
  bool matches = false;
  try {
    QCoro::Task<bool> copying =
        runHeavy(&copyChecked, CopyRequest{package.path, copy.path, package.size, package.sha256}, package.size);
    matches = co_await std::move(copying);
    if (!matches) copy.failure = mismatchFailure();
  } catch (const UpdateFileError& error) {
    copy.failure = launchFailed(QStringLiteral("copy package: ") + describeFileError(error));
  }
  // The awaited removal stands outside the handler because C++ does not allow co_await in a catch
  // block. After a mismatch the partial file is already gone, but its folder still has to be
  // removed.
  if (copy.failure) {
    QCoro::Task<bool> removing = runHeavy(&removeTree, copy.folder, copy.size);
    co_await std::move(removing);
  }
  co_return copy;
}

// Removes the hand-off folder, off the loop (freeing a large copy takes a
// while on some file systems), then gives `outcome`.
QCoro::Task<InstallOutcome> abandon(CheckedCopy copy, InstallOutcome outcome) {
  // copy and outcome are taken by value, so they live in the coroutine's frame while the removal
  // is awaited.
  QCoro::Task<bool> removing = runHeavy(&removeTree, copy.folder, copy.size);
  co_await std::move(removing);
  co_return outcome;
}

// The file's first bytes as text (malformed bytes replaced); empty when unreadable.
QString smallText(UpdateFileSystem& files, const QString& path) {
  const std::optional<QByteArray> bytes = files.readSmall(path, kResultLimit);
  return bytes ? AppleText::trimWhitespacesAndNewlines(QString::fromUtf8(*bytes)) : QString();
}

// For clearing files that may be absent: a failed removal is dropped, while exceptions of other
// types still pass through.
void removeQuietly(UpdateFileSystem& files, const QString& path) {
  try {
    files.remove(path);
  } catch (const UpdateFileError&) {
  }
}

QString swapResult(UpdateFileSystem& files, const QString& work) {
  // The text is trimmed first, so this is the first line that is not blank, or empty when there is
  // no readable result.
  return smallText(files, inFolder(work, QStringLiteral("portable-update.result"))).section(u'\n', 0, 0);
}

namespace {

// The paths of `names` in `folder`, joined as the texts show them.
QString pathsIn(const QString& folder, const QStringList& names) {
  QStringList paths;
  for (const QString& name : names) paths.append(inFolder(folder, name));
  return paths.join(QStringLiteral(", "));
}

}  // namespace

// None means there is no failure to report, either because no result exists or because it is "ok".
// Prefix tests allow extra words after the keyword, whereas the tests with == need the whole text
// to match.
std::optional<InstallFailed> swapOutcome(const QString& result, const QString& programFolder, const QString& detail) {
  if (result.isEmpty() || result == u"ok") return std::nullopt;
  if (result.startsWith(QStringLiteral("rolledback"))) return InstallFailed{QStringLiteral("undone"), detail};
  if (result.startsWith(QStringLiteral("rollback-failed"))) {
    // The start's repair may have put back since what the rollback could not.
    const QStringList kept = QDir(programFolder).entryList({QStringLiteral(".vantor-update-old-*")},
                                                           QDir::AllEntries | QDir::Hidden | QDir::System, QDir::Name);
    // If no backup entries remain in the program folder, nothing is left for the user to restore,
    // so this is reported as undone rather than as a failed rollback.
    if (kept.isEmpty()) return InstallFailed{QStringLiteral("undone"), detail};
    return InstallFailed{QStringLiteral("rollbackFailed"), detail, pathsIn(programFolder, kept)};
  }
  static const QString leftovers = QStringLiteral("aborted unrepaired ");
  if (result.startsWith(leftovers)) {
    // "aborted unrepaired a.dll b.dll" gives two names and so "leftovers" with both paths. Names
    // are split at spaces, so none may contain one; with no names the text falls through to
    // launchFailed.
    const QStringList names = result.mid(leftovers.size()).split(u' ', Qt::SkipEmptyParts);
    if (names.size() == 1) return InstallFailed{QStringLiteral("leftoverFiles"), detail, pathsIn(programFolder, names)};
    if (names.size() > 1) return InstallFailed{QStringLiteral("leftovers"), detail, pathsIn(programFolder, names)};
  }
  if (result.startsWith(QStringLiteral("aborted no-lock"))) {
    return InstallFailed{QStringLiteral("lockFailed"), detail, programFolder};
  }
  if (result == u"aborted unsafe-folder") return InstallFailed{QStringLiteral("unsafeFolder"), detail, programFolder};
  if (result == u"aborted app-still-running") return InstallFailed{QStringLiteral("appStillRunning"), detail};
  if (result == u"aborted core-still-running") return InstallFailed{QStringLiteral("coreStillRunning"), detail};
  return launchFailed(detail);
}

QCoro::Task<InstallOutcome> awaitScriptTakeover(ScriptTakeover takeover, Clock& clock, UpdateFileSystem& files,
                                                std::shared_ptr<DesktopAppQuit> appQuit) {
  // These references stay valid across each co_await because takeover is a by-value parameter kept
  // in the coroutine's frame.
  const std::unique_ptr<UpdateProcess>& process = takeover.process;
  const CheckedCopy& copy = takeover.copy;
  const QString& started = takeover.started;
  const QString& result = takeover.result;
  const std::chrono::microseconds deadline = clock.elapsed() + takeover.limit;
  while (true) {
    // Tested before the exit code and the result file, so a script that has signalled its start
    // counts as having taken over even if it has ended since.
    if (QFileInfo::exists(started)) {
      QCoro::Task<bool> quit = appQuit->request();
      // On success the hand-off folder stays, because the script still has to read the copied zip.
      // If the quit was not queued, the script is stopped before its package is removed.
      if (co_await std::move(quit)) co_return InstallHandedOff{};
      process->terminate();
      co_return co_await abandon(copy,
                                          launchFailed(QStringLiteral("quitApp not queued; swap script stopped")));
    }
    const std::optional<int> code = process->exitCode();
    // Either sign is enough: the process may have ended without writing a result, or written one
    // while still running.
    if (code || QFileInfo::exists(result)) {
      QString detail = QStringLiteral("update script ended before taking over");
      if (code) detail += QStringLiteral(" (exit ") + QString::number(*code) + u')';
      const QString text = smallText(files, result);
      if (!text.isEmpty()) detail += QStringLiteral(": ") + text;
      // Named first: g++ 12 destroys a value chosen by ?: inside co_await twice.
      std::optional<InstallFailed> said = swapOutcome(text, takeover.programFolder, detail);
      // swapOutcome gives none for "ok" and for empty text, yet ending before the takeover is
      // still a failure, so those cases become launchFailed.
      InstallOutcome failure = said ? *std::move(said) : launchFailed(detail);
      co_return co_await abandon(copy, std::move(failure));
    }
    if (clock.elapsed() >= deadline) {
      process->terminate();
      co_return co_await abandon(copy,
                                          launchFailed(QStringLiteral("update script did not start within 180s")));
    }
    QCoro::Task<void> pause = clock.sleep(takeover.poll);
    co_await std::move(pause);
    // Tested right after the sleep because clock and files are plain references that the next pass
    // would use.
    if (takeover.life.expired()) co_return launchFailed(QStringLiteral("installer closed"));
  }
}

QCoro::Task<InstallOutcome> startPortableSwap(PortableSwapStart start, SwapServices services) {
  // The checks come first, so a bad package or a read-only program folder ends the install before
  // any copy is made.
  if (auto refusal = portableSwapRefusal(services.files, start.package.path, start.mainExecutable,
                                         start.executablePath, start.processId)) {
    co_return *std::move(refusal);
  }
  const QString work = start.work;
  QCoro::Task<CheckedCopy> copying =
      checkedCopyOf(services.files, work, start.package, QStringLiteral("write script: "), services.accounts);
  const CheckedCopy copy = co_await std::move(copying);
  if (copy.failure) co_return *copy.failure;
  // The copy may have taken long, so life is tested again before services is used after the wait.
  if (start.life.expired()) co_return co_await abandon(copy, launchFailed(QStringLiteral("installer closed")));
  services.handoffFolders.insert(copy.folder);

  const QString started = inFolder(work, QStringLiteral("portable-update.started"));
  const QString result = inFolder(work, QStringLiteral("portable-update.result"));
  const QString script = inFolder(work, start.scriptName);
  // Carries the error text out of the handler, since abandon has to be awaited and co_await is not
  // allowed inside a catch block.
  std::optional<QString> writeError;
  try {
    // An empty script takes the same path as a failed write, so the copy is removed and no process
    // is started.
    if (start.script.isEmpty()) throw UpdateFileError(QStringLiteral("read embedded script"), std::nullopt);
    // Both files must go before the script starts. An old started file would look like a takeover
    // and make the app quit, and an old result would look like a script that ended early.
    removeQuietly(services.files, started);
    removeQuietly(services.files, result);
    // Written only after checkedCopyOf has judged the work folder, as this is the file the
    // interpreter is meant to run.
    services.files.writeWhole(script, start.script);
  } catch (const UpdateFileError& error) {
    writeError = describeFileError(error);
  }
  if (writeError) co_return co_await abandon(copy, launchFailed(QStringLiteral("write script: ") + *writeError));

  QProcessEnvironment scriptEnv = start.environment;
  scriptEnv.insert(QStringLiteral("VANTOR_UPDATE_PID"), QString::number(start.processId));
  scriptEnv.insert(QStringLiteral("VANTOR_UPDATE_APPDIR"), folderOf(start.executablePath));
  scriptEnv.insert(QStringLiteral("VANTOR_UPDATE_EXE"), QFileInfo(start.executablePath).fileName());
  // Names the hashed copy, not the original package path, so the script unpacks the bytes that
  // were checked.
  scriptEnv.insert(QStringLiteral("VANTOR_UPDATE_ZIP"), copy.path);
  scriptEnv.insert(QStringLiteral("VANTOR_UPDATE_WORKDIR"), work);
  // Joins version and build with a plus sign: version 1.4.0 and build 27 give "1.4.0+27".
  scriptEnv.insert(QStringLiteral("VANTOR_UPDATE_LABEL"),
                   start.package.version + u'+' + QString::number(start.package.build));
  scriptEnv.insert(QStringLiteral("VANTOR_UPDATE_SCRIPT"), script);
  std::unique_ptr<UpdateProcess> process;
  std::optional<QString> startError;
  try {
    process = services.launcher.start(UpdateProcessStart{start.interpreter, start.arguments, work, scriptEnv});
  } catch (const UpdateProcessStartError& error) {
    startError = error.description();
  }
  // No process exists at this point, so removing the folder is the only cleanup needed.
  if (startError) co_return co_await abandon(copy, launchFailed(*startError));

  // The values follow the order of ScriptTakeover's fields, so reordering that type means changing
  // this list too. The last value is the program's folder, which swapOutcome needs for naming
  // leftover files.
  ScriptTakeover takeover{std::move(process), copy,        started,     result,
                          start.life,         start.poll,  start.limit, folderOf(start.executablePath)};
  co_return co_await awaitScriptTakeover(std::move(takeover), services.clock, services.files, services.appQuit);
}

}  // namespace vantor::handoff
