/*
 * Brings the rule-set directory up to date and reports its path, or none when any step fails.
 * ensureInstalled() starts a run or joins the one in progress, and runAndSettle() hands the
 * outcome of runOnce() to all who wait. A run first checks the disk against what an earlier run
 * remembered in m_expected; only when that is absent or no longer matches does it load the assets
 * and pass them to installOnDisk(). The members are touched on the event loop only: disk work is
 * done by static functions on copied inputs.
 */
#include "core/config/file_ruleset_installer.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>

#include "base/async/run_heavy.h"
#include "base/files/plain_file.h"
#include "base/crypto/libcrypto.h"
#include "core/diag/diagnostic_log.h"
#include "core/diag/failure_kind.h"
#include "core/model/vantor_failure.h"
#include "core/files/durable_file.h"
#include "core/files/file_system_exception.h"

namespace vantor {

namespace {

const QString kInstallerLogTag = QStringLiteral("ruleset");
const QString kVersionFile = QStringLiteral(".ruleset-version");

// The buffer starts at the size of the largest digest libcrypto can produce, 64 bytes, and is cut
// to the length reported, 32 for SHA-256.
QByteArray sha256(const QByteArray& bytes) {
  QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
  unsigned int length = 0;
  const crypto::LibcryptoFunctions& ssl = crypto::Libcrypto();
  ssl.EVP_Digest(bytes.constData(), static_cast<size_t>(bytes.size()), reinterpret_cast<unsigned char*>(digest.data()),
                 &length, ssl.EVP_sha256(), nullptr);
  digest.resize(static_cast<qsizetype>(length));
  return digest;
}

std::filesystem::path fsPath(const QString& path) { return std::filesystem::path(QFile::encodeName(path).toStdString()); }

// The installed copy as it lies, up to `expectedBytes`: a link, a FIFO, a
// device or anything longer counts as not installed, never followed, waited
// on or read past the expected size.
std::optional<QByteArray> readInstalled(const QString& path, qint64 expectedBytes) {
  const files::PlainRead read =
      files::ReadPlainFile(QFile::encodeName(path).toStdString(), static_cast<std::uint64_t>(expectedBytes));
  // The limit given to the read catches longer files; a shorter one reads without error and is
  // turned away here, for example 90 bytes where 100 are expected.
  if (!read.ok() || static_cast<qint64>(read.bytes.size()) != expectedBytes) return std::nullopt;
  return QByteArray::fromStdString(read.bytes);
}

}  // namespace

FileRulesetInstaller::FileRulesetInstaller(AssetSource& assets, QString directory, DiagnosticLog& log)
    : m_assets(assets), m_directory(std::move(directory)), m_log(log) {}

const QStringList& FileRulesetInstaller::rulesetFiles() {
  // The position in this list ties a name to its contents, size and hash everywhere else. The
  // order is also part of the version text, so moving, adding or renaming an entry makes existing
  // installations copy the set again.
  static const QStringList files = {
      QStringLiteral("geosite-r1-ai.txt"),      QStringLiteral("geosite-r1-appleproxy.txt"),
      QStringLiteral("geosite-r1-intl.txt"),    QStringLiteral("geosite-r1-vendorcn.txt"),
      QStringLiteral("geosite-r1-appledirect.txt"), QStringLiteral("geosite-r1-notcn.txt"),
      QStringLiteral("geosite-r1-cn.txt"),      QStringLiteral("geoip-r1-cn.txt"),
      QStringLiteral("geoip-r1-telegram.txt")};
  return files;
}

QString FileRulesetInstaller::assetKey(const QString& fileName) { return QStringLiteral("assets/rulesets/") + fileName; }

QString FileRulesetInstaller::versionText(const QList<QByteArray>& contents) {
  QString text = QStringLiteral("v2");
  const QStringList& files = rulesetFiles();
  // A first file of 10 bytes gives "v2|geosite-r1-ai.txt:10:" and 64 hex digits. Any changed byte
  // changes the text, so the version needs no upkeep by hand.
  for (qsizetype i = 0; i < files.size() && i < contents.size(); ++i) {
    text += u'|' + files[i] + u':' + QString::number(contents[i].size()) + u':' +
            QString::fromLatin1(sha256(contents[i]).toHex());
  }
  return text;
}

QCoro::Task<std::optional<QString>> FileRulesetInstaller::ensureInstalled() {
  if (m_pending) co_return co_await *m_pending;
  Completer<std::optional<QString>> done;
  const SharedResult<std::optional<QString>> result = done.result();
  // Must be set before the run starts. A run that finishes at once has already cleared m_pending
  // on return; setting it afterwards would leave a finished result that later calls would join
  // forever.
  m_pending = result;
  runAndSettle(this, done);  // may finish before it returns
  co_return co_await result;
}

QCoro::Task<void> FileRulesetInstaller::runAndSettle(FileRulesetInstaller* self,
                                                     Completer<std::optional<QString>> done) {
  std::optional<QString> path;
  std::exception_ptr error;
  // Nothing may escape from here: the task is not awaited, so an exception has to travel through
  // `done` or the waiting callers would never resume.
  try {
    path = co_await self->runOnce();
  } catch (...) {
    error = std::current_exception();
  }
  // Cleared before settling, since a waiter resumed by the completion may call ensureInstalled()
  // again and must get a new run. Nothing below uses `self`.
  self->m_pending.reset();
  if (error) {
    done.fail(error);
  } else {
    done.complete(path);
  }
}

QCoro::Task<std::optional<QString>> FileRulesetInstaller::runOnce() {
  const QString directory = QDir(m_directory).absolutePath();
  const QString result = QDir::toNativeSeparators(directory);
  std::error_code created;
  // The overload with an error code does not throw, and a directory that already exists is not an
  // error.
  std::filesystem::create_directories(fsPath(directory), created);
  if (created) {
    co_return giveUp(QStringLiteral("装不上：建不出规则集目录（") + QString::fromStdString(created.message()) +
                     QStringLiteral("）。本次按「无规则」降级。"));
  }

  // Disk work leaves the loop whatever its size.
  constexpr qint64 kOffTheLoop = std::numeric_limits<qint64>::max();
  // A repeated run can judge the disk from the remembered sizes and hashes, without loading any
  // asset. The first run has nothing to compare with and goes on to the assets.
  if (m_expected) {
    const bool installed = co_await runHeavy(
        [](const std::pair<QString, Expected>& in) { return isInstalled(in.first, in.second); },
        std::pair<QString, Expected>(directory, *m_expected), kOffTheLoop);
    if (installed) co_return result;
  }

  QList<QByteArray> contents;
  std::optional<QString> loadFailure;
  try {
    for (const QString& file : rulesetFiles()) contents.append(co_await m_assets.load(assetKey(file)));
  } catch (const std::exception& e) {
    loadFailure = failureKindName(e);
  } catch (...) {
    loadFailure = QStringLiteral("unknown");
  }
  // One file that fails to load ends the run before any rule-set file on disk is touched. It also
  // keeps a partial list from installOnDisk(), which indexes `contents` by every file name.
  if (loadFailure) {
    co_return giveUp(QStringLiteral("装不上：资源里没有 assets/rulesets/ 或文件不全（") + *loadFailure +
                     QStringLiteral("）。本次按「无规则」降级。"));
  }

  const DiskOutcome outcome = co_await runHeavy(
      [](const std::pair<QString, QList<QByteArray>>& in) { return installOnDisk(in.first, in.second); },
      std::pair<QString, QList<QByteArray>>(directory, std::move(contents)), kOffTheLoop);
  // Kept even after a failed write: it describes the assets, not the disk, so the next run checks
  // against it and loads the assets again if the check fails.
  m_expected = outcome.expected;
  if (outcome.writeFailure) {
    co_return giveUp(QStringLiteral("装不上：拷贝失败（") + *outcome.writeFailure + QStringLiteral("）。本次按「无规则」降级。"));
  }
  if (outcome.wrote) m_log.info(kInstallerLogTag, QStringLiteral("规则集已安装（") + outcome.expected.version + QStringLiteral("）"));
  co_return result;
}

FileRulesetInstaller::DiskOutcome FileRulesetInstaller::installOnDisk(const QString& directory,
                                                                      const QList<QByteArray>& contents) {
  DiskOutcome outcome{Expected{versionText(contents), {}, {}}, false, std::nullopt};
  for (const QByteArray& bytes : contents) {
    outcome.expected.sizes.append(bytes.size());
    outcome.expected.hashes.append(sha256(bytes));
  }
  // Still needed after the check in runOnce(), which is skipped while m_expected is empty, as in
  // the first run after a start.
  if (isInstalled(directory, outcome.expected)) return outcome;

  const QStringList& files = rulesetFiles();
  for (const QString& file : files) sweepStaleTemporaries(directory + u'/' + file);
  sweepStaleTemporaries(directory + u'/' + kVersionFile);
  try {
    for (qsizetype i = 0; i < files.size(); ++i) {
      writeFileAtomically(directory + u'/' + files[i], contents[i], NewFileAccess::usual);
    }
    // The stamp goes last, so a new version text appears only after every file it describes has
    // been written.
    writeFileAtomically(directory + u'/' + kVersionFile, outcome.expected.version.toUtf8(), NewFileAccess::usual);
    outcome.wrote = true;
  } catch (const FileSystemException& e) {
    // Some files may already be replaced. Without a stamp isInstalled() fails at its first step,
    // so the next run copies the whole set again.
    QFile::remove(directory + u'/' + kVersionFile);
    outcome.writeFailure = e.reason();
  }
  return outcome;
}

// Compares the small stamp first, so an outdated set is usually found without reading the large
// files. A matching stamp alone proves nothing about the files, which are hashed each time.
bool FileRulesetInstaller::isInstalled(const QString& directory, const Expected& expected) {
  const auto stamp = readInstalled(directory + u'/' + kVersionFile, expected.version.toUtf8().size());
  if (!stamp) return false;
  // Stateless makes a sequence cut off at the end an error instead of a remainder kept for the
  // next call. The decoding happens on conversion to QString, so hasError() is meaningful only
  // after that.
  QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = strict.decode(*stamp);
  if (strict.hasError() || text != expected.version) return false;
  const QStringList& files = rulesetFiles();
  for (qsizetype i = 0; i < files.size(); ++i) {
    const QString path = directory + u'/' + files[i];
    // Same size is not enough: a damaged file of the right length is copied again.
    const auto bytes = readInstalled(path, expected.sizes[i]);
    if (!bytes || sha256(*bytes) != expected.hashes[i]) return false;
  }
  return true;
}

std::optional<QString> FileRulesetInstaller::giveUp(const QString& why) {
  m_log.warn(kInstallerLogTag, why);
  return std::nullopt;
}

}  // namespace vantor
