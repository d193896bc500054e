/*
 * Downloads a release package from a list of mirrors into a ".part" file and renames it to the
 * final name after its size and SHA-256 match. download() first looks for a finished file through
 * existing(), then runs passes: fetchPass() goes from mirror to mirror, attempt() makes the
 * request and drain() writes the body. The partial file and the JSON ledger beside it are the
 * state that attempts and later runs share, so a new attempt resumes where the last one stopped.
 * The ledger names the mirrors whose bytes are in the file; after a failed check they are set
 * aside.
 */
#include "core/update/update_downloader.h"

#include <QDir>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <functional>

#include <nlohmann/json.hpp>

#include "base/async/clock.h"
#include "base/async/completer.h"
#include "base/async/run_heavy.h"
#include "core/diag/diagnostic_log.h"
#include "core/diag/failure_kind.h"
#include "core/model/http_transport_exception.h"
#include "core/net/transport_error.h"
#include "core/update/download_transport.h"
#include "core/update/update_file_system.h"
#include "core/update/update_json.h"

namespace vantor {
namespace {

using Json = nlohmann::ordered_json;

const QString kDownloaderLogTag = QStringLiteral("update");
// How much of a body that starts at byte 0 is held back in memory, so that a web page can be
// turned down before it touches the partial file.
constexpr qsizetype kSniffBytes = 512;
// Bytes gathered before one write: a body arrives in pieces of a few
// kilobytes, and one system call per piece costs more than the copy.
constexpr qsizetype kWriteBatch = 1024 * 1024;
constexpr qint64 kMaxLedgerBytes = 65'536;

// This mirror does not serve the package: no retry of it in this pass.
class MirrorLacksFile final : public UpdateDownloadException {
 public:
  // Carries the network kind, so code that knows only the base type treats it as a network
  // failure. In fetchPass() its handler has to stand before the one for the base class, or the
  // retries would not be skipped.
  explicit MirrorLacksFile(QString detail) : UpdateDownloadException(UpdateDownloadFailure::network, std::move(detail)) {}
};

UpdateDownloadException network(const QString& detail) {
  return UpdateDownloadException(UpdateDownloadFailure::network, detail);
}

// A full disk keeps its own kind because no other mirror can help with it; every other file error
// is reported as a network failure.
UpdateDownloadException fileFailure(const QString& what, const UpdateFileError& e) {
  return UpdateDownloadException(e.isDiskFull() ? UpdateDownloadFailure::diskFull : UpdateDownloadFailure::network,
                                 what + QStringLiteral(": ") + e.codeText());
}

// The text that identifies a mirror in the ledger, in the blamed set and in comparisons. Ledgers
// on disk hold this form, so changing it would stop a resumed download from recognising its own
// mirror.
QString mirrorText(const QUrl& url) { return url.toString(QUrl::FullyEncoded); }

// For log lines and error details only; the ledger needs the full text to match mirrors again.
QString redacted(const QString& mirror) { return UpdateManifest::redactText(mirror); }

// A strong entity tag: 2 to 256 characters in double quotes; weak ones are none.
std::optional<QString> strongEtag(const std::optional<QString>& header) {
  if (!header) return std::nullopt;
  const QString t = header->trimmed();
  // The length counts the quotes, so an empty tag of two quotes passes. A weak tag begins with W/
  // and fails the test for the opening quote.
  if (t.size() < 2 || t.size() > 256 || !t.startsWith(u'"') || !t.endsWith(u'"')) return std::nullopt;
  return t;
}

// What is known about the bytes in the partial file. The mirror and etag belong together and
// describe the latest response that wrote to it; "by" collects the mirrors that contributed since
// the file was last begun at byte 0.
struct Ledger {
  std::optional<QString> mirror;
  std::optional<QString> etag;
  QSet<QString> by;
};

// Tolerates a damaged ledger: a missing file or JSON that is not an object gives an empty ledger,
// and a field of the wrong type is skipped on its own. Resuming still works then, but without
// If-Range.
Ledger readLedger(UpdateFileSystem& files, const QString& path) {
  Ledger ledger;
  const auto bytes = files.readSmall(path, kMaxLedgerBytes);
  if (!bytes) return ledger;
  const auto root = parseUpdateJson(*bytes);
  if (!root || !root->is_object()) return ledger;
  if (const auto it = root->find("mirror"); it != root->end() && it->is_string()) ledger.mirror = jsonString(*it);
  if (const auto it = root->find("etag"); it != root->end() && it->is_string()) ledger.etag = jsonString(*it);
  if (const auto it = root->find("by"); it != root->end() && it->is_array()) {
    for (const Json& element : *it) {
      if (element.is_string()) ledger.by.insert(jsonString(element));
    }
  }
  return ledger;
}

QByteArray ledgerText(const Ledger& ledger) {
  Json o = Json::object();
  o["mirror"] = ledger.mirror ? Json(ledger.mirror->toStdString()) : Json(nullptr);
  o["etag"] = ledger.etag ? Json(ledger.etag->toStdString()) : Json(nullptr);
  QStringList by(ledger.by.begin(), ledger.by.end());
  // QSet has no stable order; sorting gives the same text for the same set.
  std::sort(by.begin(), by.end());
  Json list = Json::array();
  for (const QString& m : by) list.push_back(m.toStdString());
  o["by"] = std::move(list);
  // With the replace handler, invalid UTF-8 is substituted where the default handler would throw.
  return QByteArray::fromStdString(o.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void writeLedger(UpdateFileSystem& files, const QString& path, const Ledger& ledger) {
  try {
    files.writeWhole(path, ledgerText(ledger));
  } catch (const UpdateFileError&) {
    // A lost ledger only costs the next run its If-Range.
  }
}

// For cleanup where the caller goes on either way; a file that could not be removed stays behind
// without notice.
void removeQuietly(UpdateFileSystem& files, const QString& path) {
  try {
    files.remove(path);
  } catch (const UpdateFileError&) {
  }
}

// Input of a hash that runs off the event loop. The path is an own copy, but the file system is
// only pointed to and has to outlive the job.
struct HashJob {
  UpdateFileSystem* files;
  QString path;
};

std::optional<QString> hashOf(const HashJob& job) { return job.files->sha256Of(job.path); }

// Starts with a web page: after a byte-order mark and blank bytes, "<!doctype" or "<html".
bool looksLikeWebPage(const QByteArray& held) {
  // Nine bytes are enough for the longer marker, "<!doctype". A byte-order mark, a line feed and
  // "<HTML>" skip 3 + 1 bytes, become "<html>" and match.
  qsizetype i = held.size() >= 3 && held.startsWith("\xEF\xBB\xBF") ? 3 : 0;
  while (i < held.size() && QByteArrayView(" \t\n\r\f").contains(held.at(i))) ++i;
  const QByteArray start = held.mid(i, 9).toLower();
  return start.startsWith("<!doctype") || start.startsWith("<html");
}

// Keeps path separators and other special characters out of file names: "2.1 beta/3" becomes
// "2.1_beta_3".
QString safeVersion(const QString& version) {
  static const QRegularExpression unsafe(QStringLiteral("[^0-9A-Za-z.+\\-]"));
  return QString(version).replace(unsafe, QStringLiteral("_"));
}

QString checkedKey(const QString& key) {
  // \z matches only at the very end, whereas $ would also accept a key followed by a line feed.
  static const QRegularExpression allowed(QStringLiteral("^[a-z0-9-]+\\z"));
  const bool ok = allowed.match(key).hasMatch();
  Q_ASSERT_X(ok, "UpdateDownloader", "a platform key outside [a-z0-9-]+");
  // Where assertions are compiled out, a bad key still yields a harmless fixed name, not a path
  // built from its text.
  return ok ? key : QStringLiteral("invalid-key");
}

}  // namespace

// m_what is built by toString(), which reads the kind and the detail, so the class has to declare
// m_what after both.
UpdateDownloadException::UpdateDownloadException(UpdateDownloadFailure kind, QString detail)
    : m_kind(kind), m_detail(std::move(detail)), m_what(toString().toStdString()) {}

QString UpdateDownloadException::toString() const {
  return QStringLiteral("UpdateDownloadException(") + enumName(m_kind) + QStringLiteral(", ") + m_detail + u')';
}

// State of one download() call, shared with the coroutines it awaits.
struct UpdateDownloader::Run {
  UpdateRelease release;
  CancelToken cancel;
  QString packagePath;
  QString partPath;
  QString ledgerPath;
  Progress progress;
  // Mirrors that wrote bytes in the current pass. It is cleared before each pass and names them
  // even if the ledger could not be saved.
  QSet<QString> passContributors;
};

UpdateDownloader::UpdateDownloader(DownloadTransport& transport, Clock& clock, QString userAgent, DiagnosticLog& log,
                                   UpdateFileSystem& files, Settings settings)
    : m_transport(transport),
      m_clock(clock),
      m_userAgent(userAgent + QStringLiteral(" (clash.meta)")),
      m_log(log),
      m_files(files),
      m_settings(settings) {}

UpdateDownloader::UpdateDownloader(DownloadTransport& transport, Clock& clock, QString userAgent, DiagnosticLog& log,
                                   UpdateFileSystem& files)
    : UpdateDownloader(transport, clock, std::move(userAgent), log, files, Settings{}) {}

// Joins key, version, the first 12 characters of the hash and the build, as in
// "win-x64-2.1.0-3fa9c0d1e2b4-57.exe". The hash part keeps two packages with the same version and
// build but different content from sharing a finished or partial file.
QString UpdateDownloader::fileNameFor(const UpdateRelease& release, const QString& extension) {
  return checkedKey(release.key) + u'-' + safeVersion(release.version) + u'-' + release.sha256.left(12) + u'-' +
         QString::number(release.build) + extension;
}

// The same name without the hash part, as in "win-x64-2.1.0-57.exe", used to find files stored
// under that scheme.
QString UpdateDownloader::legacyNameFor(const UpdateRelease& release, const QString& extension) {
  return checkedKey(release.key) + u'-' + safeVersion(release.version) + u'-' + QString::number(release.build) +
         extension;
}

QCoro::Task<bool> UpdateDownloader::verifyPackage(QString path, UpdateRelease release) {
  std::optional<qint64> size;
  try {
    size = m_files.sizeOf(path);
  } catch (const UpdateFileError&) {
    co_return false;
  }
  // The cheap test comes first: a missing file or a wrong length is answered without hashing. It
  // also ensures that size holds a value when it is dereferenced below.
  if (size != release.size) co_return false;
  // Tens of megabytes take a quarter of a second to hash: never on the loop.
  HashJob job{&m_files, std::move(path)};
  const std::optional<QString> digest = co_await runHeavy(&hashOf, std::move(job), *size);
  // An absent digest compares unequal, so a file that could not be hashed counts as not verified.
  // The comparison is case-sensitive.
  co_return digest == release.sha256;
}

// Looks for a verified package under the current name, then under the legacy one. A file that
// fails the check is deleted under the current name but left alone under the legacy name.
QCoro::Task<std::optional<VerifiedPackage>> UpdateDownloader::existing(UpdateRelease release, QString workDirectory,
                                                                       QString extension, bool legacyNameInUse) {
  const QDir dir(workDirectory);
  const QString packagePath = dir.filePath(fileNameFor(release, extension));
  const auto packageOf = [&release](const QString& path) {
    return VerifiedPackage{path, release.key, release.version, release.build, release.sha256, release.size};
  };
  bool present = false;
  try {
    present = m_files.sizeOf(packagePath).has_value();
  } catch (const UpdateFileError&) {
  }
  if (present) {
    if (co_await verifyPackage(packagePath, release)) co_return packageOf(packagePath);
    removeQuietly(m_files, packagePath);
  }
  const QString legacyPath = dir.filePath(legacyNameFor(release, extension));
  if (!co_await verifyPackage(legacyPath, release)) co_return std::nullopt;
  // While the legacy name is in use the file must stay where it is, so its old path is handed out.
  if (legacyNameInUse) co_return packageOf(legacyPath);
  try {
    m_files.rename(legacyPath, packagePath);
  } catch (const UpdateFileError&) {
    // The content has already been verified, so a failed rename only means that the package keeps
    // its old name.
    co_return packageOf(legacyPath);
  }
  co_return packageOf(packagePath);
}

QCoro::Task<VerifiedPackage> UpdateDownloader::download(UpdateRelease release, CancelToken cancel,
                                                        QString workDirectory, QString extension,
                                                        bool legacyNameInUse, Progress progress) {
  try {
    m_files.makeDirectories(workDirectory);
  } catch (const UpdateFileError& e) {
    throw fileFailure(QStringLiteral("mkdir"), e);
  }
  if (auto done = co_await existing(release, workDirectory, extension, legacyNameInUse)) {
    // Nothing is transferred in this case; the single report brings the caller's progress to the
    // full size.
    if (progress) progress(release.size);
    co_return *done;
  }

  auto run = std::make_shared<Run>();
  const QDir dir(workDirectory);
  run->release = release;
  run->cancel = cancel;
  run->packagePath = dir.filePath(fileNameFor(release, extension));
  run->partPath = run->packagePath + QStringLiteral(".part");
  run->ledgerPath = run->partPath + QStringLiteral(".meta");
  run->progress = std::move(progress);

  // Adopts a partial file stored under the legacy name, unless a current one exists; even an empty
  // one counts as existing. The legacy name carries no hash, so these bytes may belong to another
  // package, which the check after the pass finds out. If only the ledger cannot be moved, the
  // download resumes without it.
  if (!legacyNameInUse) {
    const QString legacyPart = dir.filePath(legacyNameFor(release, extension)) + QStringLiteral(".part");
    try {
      if (!m_files.sizeOf(run->partPath) && m_files.sizeOf(legacyPart)) {
        m_files.rename(legacyPart, run->partPath);
        m_files.rename(legacyPart + QStringLiteral(".meta"), run->ledgerPath);
      }
    } catch (const UpdateFileError&) {
    }
  }

  QSet<QString> blamed;
  const qsizetype mirrorCount = release.urls.size();
  // One pass more than there are mirrors: a partial file left by an earlier run may have come from
  // unlisted or unknown sources, and its failure then sidelines nobody. With 3 mirrors that is one
  // such pass plus three that blame at least one mirror each.
  for (qsizetype pass = 0; pass <= mirrorCount; ++pass) {
    QList<QUrl> candidates;
    for (const QUrl& url : release.urls) {
      if (!blamed.contains(mirrorText(url))) candidates.append(url);
    }
    if (candidates.isEmpty()) break;
    run->passContributors.clear();
    try {
      co_await fetchPass(run, candidates);
    } catch (const UpdateDownloadException& e) {
      // Without blamed mirrors a network failure goes to the caller, and the partial file stays
      // for the next call to resume. With some blamed, they get their turn alone below.
      // Cancellation and a full disk end the download in either case.
      if (e.kind() == UpdateDownloadFailure::network && !blamed.isEmpty()) {
        m_log.warn(kDownloaderLogTag, QStringLiteral("no unblamed mirror could finish; trying blamed mirrors one by one"));
        break;
      }
      throw;
    }
    if (co_await verifyPackage(run->partPath, release)) co_return promote(*run);
    // The ledger also knows contributors from earlier runs, while passContributors covers a ledger
    // that could not be written. This has to be read before discardPartial() deletes the ledger.
    QSet<QString> suspects = readLedger(m_files, run->ledgerPath).by;
    suspects.unite(run->passContributors);
    QStringList shown;
    for (const QUrl& url : release.urls) {
      if (suspects.contains(mirrorText(url))) shown << redacted(mirrorText(url));
    }
    for (const QString& s : suspects) {
      bool listed = false;
      for (const QUrl& url : release.urls) listed = listed || mirrorText(url) == s;
      if (!listed) shown << redacted(s);
    }
    m_log.warn(kDownloaderLogTag, QStringLiteral("downloaded file failed verification (round %1); sidelining ").arg(pass + 1) +
                         (shown.isEmpty() ? QStringLiteral("(unknown source)") : shown.join(QStringLiteral(", "))));
    // The hash covers the whole file and cannot tell which range is wrong, so all of it goes.
    discardPartial(*run);
    blamed.unite(suspects);
  }

  // A blamed mirror may only have shared a file with a bad one: if A wrote the first half and B
  // the second, both are blamed. Starting each one from an empty file shows which can deliver a
  // correct package by itself.
  for (const QUrl& url : release.urls) {
    if (!blamed.contains(mirrorText(url))) continue;
    discardPartial(*run);
    run->passContributors.clear();
    QList<QUrl> alone;
    alone.append(url);
    try {
      co_await fetchPass(run, alone);
    } catch (const UpdateDownloadException& e) {
      if (e.kind() == UpdateDownloadFailure::network) continue;
      throw;
    }
    if (co_await verifyPackage(run->partPath, release)) co_return promote(*run);
    m_log.warn(kDownloaderLogTag, QStringLiteral("downloaded file failed verification again (") + redacted(mirrorText(url)) +
                         QStringLiteral(" alone)"));
  }
  discardPartial(*run);
  throw UpdateDownloadException(UpdateDownloadFailure::corrupt, QStringLiteral("size/sha256 mismatch from every mirror"));
}

// The partial file goes first: a ledger left without it is ignored by attempt(), which reads the
// ledger only when there are bytes to resume.
void UpdateDownloader::discardPartial(const Run& run) {
  removeQuietly(m_files, run.partPath);
  removeQuietly(m_files, run.ledgerPath);
}

// Expects a partial file that has just passed verifyPackage(). The ledger is removed only after
// the rename, so if that fails both files remain, and a later call finds the full size and
// verifies it without a new request.
VerifiedPackage UpdateDownloader::promote(const Run& run) {
  const UpdateRelease& r = run.release;
  try {
    m_files.remove(run.packagePath);
    m_files.rename(run.partPath, run.packagePath);
  } catch (const UpdateFileError& e) {
    throw fileFailure(QStringLiteral("rename"), e);
  }
  removeQuietly(m_files, run.ledgerPath);
  m_log.info(kDownloaderLogTag, QStringLiteral("downloaded %1 %2+%3 (%4 bytes, sha256 ok)")
                       .arg(r.key, r.version)
                       .arg(r.build)
                       .arg(r.size));
  return VerifiedPackage{run.packagePath, r.key, r.version, r.build, r.sha256, r.size};
}

// Returns as soon as one attempt has brought the partial file to the release size; the hash is
// left to download(). Later attempts, also at other mirrors, continue the same file, so one pass
// can mix bytes from several mirrors. If none succeeds, the error lists a note for each try.
QCoro::Task<void> UpdateDownloader::fetchPass(std::shared_ptr<Run> run, QList<QUrl> mirrors) {
  QStringList notes;
  for (const QUrl& mirror : mirrors) {
    for (int attemptNo = 1; attemptNo <= m_settings.attemptsPerMirror; ++attemptNo) {
      if (run->cancel.isCancelled()) throw UpdateDownloadException(UpdateDownloadFailure::cancelled, QString());
      // Filled by the handlers and used after them, because co_await is not allowed inside a catch
      // block and the pause has to happen outside.
      QString note;
      bool lacks = false;
      try {
        co_await attempt(run, mirror);
        co_return;
      } catch (const MirrorLacksFile& e) {
        note = e.detail();
        lacks = true;
      } catch (const UpdateDownloadException& e) {
        // Neither another try nor another mirror can change these two, so they end the pass at
        // once.
        if (e.kind() == UpdateDownloadFailure::cancelled || e.kind() == UpdateDownloadFailure::diskFull) throw;
        note = e.detail();
      } catch (const UpdateFileError& e) {
        if (e.isDiskFull()) {
          throw UpdateDownloadException(UpdateDownloadFailure::diskFull, QStringLiteral("write: ") + e.codeText());
        }
        note = QStringLiteral("file ") + e.codeText();
      } catch (const TransportError& e) {
        note = e.typeName();
      } catch (const HttpTransportException& e) {
        note = e.typeName();
      } catch (const std::exception& e) {
        note = failureKindName(e);
      }
      notes << redacted(mirrorText(mirror)) + QStringLiteral(" #") + QString::number(attemptNo) + QStringLiteral(": ") +
                   note;
      if (lacks) break;
      if (attemptNo < m_settings.attemptsPerMirror) {
        co_await pause(run->cancel);
        if (run->cancel.isCancelled()) throw UpdateDownloadException(UpdateDownloadFailure::cancelled, QString());
      }
    }
  }
  const QString joined = notes.join(QStringLiteral("; "));
  m_log.warn(kDownloaderLogTag, QStringLiteral("download failed: ") + joined);
  throw network(joined);
}

// Returns normally both when the time is up and when the download is cancelled, so the caller has
// to check the token afterwards.
QCoro::Task<void> UpdateDownloader::pause(CancelToken cancel) {
  Completer<void> done;
  const TimerHandle timer = m_clock.singleShot(m_settings.pause, [done]() mutable { done.complete(); });
  const Subscription onCancel = cancel.onCancelled([done]() mutable { done.complete(); });
  co_await done.result();
}

// One try at one mirror: works out the resume offset, follows redirects, judges the response head
// and passes the body to drain(). A normal return means that the partial file has the release
// size, not that its content is right.
QCoro::Task<void> UpdateDownloader::attempt(std::shared_ptr<Run> run, QUrl mirror) {
  const UpdateRelease& release = run->release;
  std::optional<qint64> present = m_files.sizeOf(run->partPath);
  qint64 p = present.value_or(0);
  if (p > release.size) {
    discardPartial(*run);
    p = 0;
  }
  // Already complete, perhaps from an earlier run: no request is needed and the caller verifies
  // the file.
  if (p == release.size) co_return;

  const Ledger old = p > 0 ? readLedger(m_files, run->ledgerPath) : Ledger{};
  // An entity tag means something only to the server that issued it, so it is sent only to the
  // mirror that wrote last. Another mirror gets a plain range request, and the final hash decides
  // whether the pieces fit.
  const std::optional<QString> ifRange =
      p > 0 && old.mirror == mirrorText(mirror) ? old.etag : std::optional<QString>();

  QUrl current = mirror;
  std::shared_ptr<DownloadResponse> response;
  for (int request = 1;; ++request) {
    // Checked again for each redirect target, so a redirect to plain http is refused before a
    // request goes there.
    if (!UpdateManifest::hasUsablePort(current)) throw network(QStringLiteral("unusable port"));
    const QString scheme = current.scheme().toLower();
    if (scheme != u"https") throw network(QStringLiteral("insecure url (") + scheme + u')');
    // The identity encoding asks for the package bytes as they are: the resume offset, the
    // received count and release.size all measure the unencoded file.
    HttpHeaders headers{{QStringLiteral("User-Agent"), m_userAgent},
                        {QStringLiteral("Accept"), QStringLiteral("*/*")},
                        {QStringLiteral("Accept-Encoding"), QStringLiteral("identity")},
                        {QStringLiteral("Cache-Control"), QStringLiteral("no-cache")}};
    if (ifRange) headers.set(QStringLiteral("If-Range"), *ifRange);
    response = co_await m_transport.get(current, headers, p > 0 ? std::optional<qint64>(p) : std::nullopt);
    const int status = response->status();
    if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
      const QString location = response->header(QStringLiteral("location")).value_or(QString()).trimmed();
      response->abort();
      if (location.isEmpty()) throw network(QStringLiteral("redirect without location"));
      // The count includes the first request: with a limit of 3, two redirects are followed and a
      // third is refused.
      if (request >= kMaxRequests) throw network(QStringLiteral("too many redirects"));
      current = current.resolved(QUrl(location));
      continue;
    }
    break;
  }

  const int status = response->status();
  if (status == 404 || status == 410) {
    response->abort();
    throw MirrorLacksFile(QStringLiteral("HTTP ") + QString::number(status));
  }
  if (status == 200 || status == 206) {
    const QString type = response->header(QStringLiteral("content-type")).value_or(QString());
    // Drops parameters and letter case: "Text/HTML; charset=utf-8" becomes "text/html".
    const QString essence = type.section(u';', 0, 0).trimmed().toLower();
    if (essence == u"text/html" || essence == u"application/xhtml+xml") {
      response->abort();
      throw MirrorLacksFile(QStringLiteral("web page (") + type + u')');
    }
  }
  const std::optional<QString> etag = strongEtag(response->header(QStringLiteral("etag")));
  qint64 start = 0;
  if (status == 200) {
    // A full body even though a range may have been requested: the server ignored it, or If-Range
    // no longer matched. The file is written anew from byte 0.
    start = 0;
  } else if (status == 206) {
    static const QRegularExpression range(QStringLiteral("^bytes\\s+(\\d+)-"));
    // "bytes 1000-4999/5000" gives 1000, which must equal p. A missing header or a number too
    // large for 64 bits gives -1, which no offset equals.
    const auto m = range.match(response->header(QStringLiteral("content-range")).value_or(QString()));
    bool ok = false;
    const qint64 first = m.hasMatch() ? m.captured(1).toLongLong(&ok) : -1;
    const qint64 got = ok ? first : -1;
    if (got != p) {
      response->abort();
      discardPartial(*run);
      throw network(QStringLiteral("content-range mismatch (%1 != %2)").arg(got).arg(p));
    }
    // The server sent a range of a different file despite If-Range; appending it would mix two
    // versions. A response without a strong tag is let through to the hash check.
    if (ifRange && etag && *etag != *ifRange) {
      response->abort();
      discardPartial(*run);
      throw network(QStringLiteral("etag changed while resuming"));
    }
    start = p;
  } else if (status == 416) {
    response->abort();
    if (p >= release.size) co_return;
    // The mirror's file ends at or before the resume offset, so the next try starts from nothing.
    discardPartial(*run);
    throw network(QStringLiteral("HTTP 416"));
  } else {
    response->abort();
    throw network(QStringLiteral("HTTP ") + QString::number(status));
  }
  // Passes the listed mirror and not the address reached by redirects, so that the ledger and the
  // blame match release.urls.
  co_await drain(run, response, mirror, start);
}

QCoro::Task<void> UpdateDownloader::drain(std::shared_ptr<Run> run, std::shared_ptr<DownloadResponse> response,
                                          QUrl mirror, qint64 start) {
  const UpdateRelease& release = run->release;
  // The ledger this response writes under: rebuilt here from the head.
  Ledger ledger;
  ledger.mirror = mirrorText(mirror);
  ledger.etag = strongEtag(response->header(QStringLiteral("etag")));
  // When resuming, the earlier bytes stay in the file and so do their contributors; a start at
  // byte 0 replaces both.
  if (start > 0) ledger.by = readLedger(m_files, run->ledgerPath).by;

  bool idle = false;
  bool cancelled = false;
  // One timer for the whole body: each chunk only notes its time, and the
  // timer, when due, waits again for what is left of the silence.
  Clock& clock = m_clock;
  const std::chrono::milliseconds idleLimit = m_settings.idleTimeout;
  std::chrono::microseconds lastChunk = clock.elapsed();
  TimerHandle idleTimer;
  // With a limit of 30 s and the last chunk at 10 s, the timer fires at 30 s, finds 20 s of
  // silence and waits 10 s more. The function captures locals by reference, so the timer must be
  // stopped before they go.
  std::function<void()> watchIdle = [&] {
    const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(clock.elapsed() - lastChunk);
    if (quiet >= idleLimit) {
      idle = true;
      response->abort();
      return;
    }
    idleTimer = clock.singleShot(idleLimit - quiet, watchIdle);
  };
  idleTimer = clock.singleShot(idleLimit, watchIdle);
  const Subscription onCancel = run->cancel.onCancelled([&cancelled, response] {
    // The flag is set before the abort, because the read then ends in DownloadAborted and only the
    // flags tell a cancellation from an idle timeout.
    cancelled = true;
    response->abort();
  });

  std::unique_ptr<UpdateFileWriter> writer;
  QByteArray batch;  // received, not yet written
  const auto flush = [&] {
    // The exchange empties the batch before the write starts, so if it throws, the final flush
    // below does not write the same bytes a second time.
    if (writer && !batch.isEmpty()) writer->write(std::exchange(batch, {}));
  };
  // Position in the whole file, including bytes still waiting in the batch.
  qint64 received = start;
  // Per response: a restart from byte 0 is reported again from the new count.
  qint64 lastReport = -1;
  QByteArray held;
  // Only the beginning of the file can show a web page; a resumed range starts somewhere in the
  // middle.
  bool holding = start == 0;
  bool complete = false;

  // Writes bytes to the partial file; true once the release size is reached.
  const auto write = [&](QByteArray bytes) -> bool {
    // The file is opened at the first bytes to write, so a response that brings none leaves the
    // old partial file and ledger as they were. The ledger is saved first: if the run stops
    // midway, the mirror is already named for the bytes it wrote.
    if (!writer) {
      ledger.by.insert(*ledger.mirror);
      writeLedger(m_files, run->ledgerPath, ledger);
      run->passContributors.insert(*ledger.mirror);
      writer = m_files.openForWriting(run->partPath, start > 0);
    }
    bool cut = false;
    // Surplus bytes are dropped: with a size of 1000, 900 received and a chunk of 250, only 100
    // are kept. The result is then true, but a cut chunk sends no progress report.
    if (received + bytes.size() > release.size) {
      bytes.truncate(release.size - received);
      cut = true;
    }
    // A large piece skips the copy only while the batch is empty; otherwise it would reach the
    // file ahead of older bytes.
    if (batch.isEmpty() && bytes.size() >= kWriteBatch) {
      writer->write(bytes);
    } else {
      if (batch.isEmpty()) batch.reserve(kWriteBatch + bytes.size());
      batch += bytes;
      if (batch.size() >= kWriteBatch) flush();
    }
    received += bytes.size();
    if (received >= release.size) flush();
    if (!cut && run->progress && (received - lastReport >= kProgressStep || received == release.size)) {
      lastReport = received;
      run->progress(received);
    }
    return received >= release.size;
  };
  // Writes what was held back once it has been looked at.
  const auto release_held = [&]() -> bool {
    holding = false;
    // Thrown before write() is called, so a web page leaves no trace in the partial file or the
    // ledger.
    if (looksLikeWebPage(held)) throw MirrorLacksFile(QStringLiteral("web page body"));
    if (held.isEmpty()) return false;
    return write(std::exchange(held, {}));
  };

  std::exception_ptr failure;
  try {
    while (!complete) {
      std::optional<QByteArray> chunk;
      try {
        chunk = co_await response->nextChunk();
      } catch (const DownloadAborted&) {
        if (cancelled) throw UpdateDownloadException(UpdateDownloadFailure::cancelled, QString());
        if (idle) throw network(QStringLiteral("idle timeout"));
        throw;
      } catch (const DownloadStreamError& e) {
        throw network(QStringLiteral("stream: ") + e.typeName());
      }
      if (!chunk) {
        // A body that ends before the sniff limit is still held in memory and has to be checked
        // and written now.
        if (holding) complete = release_held();
        if (complete) break;
        if (received < release.size) {
          throw network(QStringLiteral("short body (%1/%2)").arg(received).arg(release.size));
        }
        complete = true;
        break;
      }
      lastChunk = clock.elapsed();
      if (holding) {
        held += *chunk;
        // A release smaller than the sniff limit is looked at once it is all there: 300 bytes do
        // not wait for 512.
        if (held.size() >= kSniffBytes || held.size() >= release.size - start) complete = release_held();
        continue;
      }
      complete = write(std::move(*chunk));
    }
  } catch (...) {
    // Kept and rethrown at the end, so that the timer, the response and the file are wound up on
    // success and failure alike.
    failure = std::current_exception();
  }
  idleTimer.reset();
  // Also needed after success, since the server may still be sending bytes beyond the release
  // size.
  response->abort();
  // What arrived before a failure is kept for the next attempt to resume from.
  try {
    flush();
  } catch (const UpdateFileError&) {
    // An earlier failure takes precedence, as it is the cause the caller needs to see.
    if (!failure) failure = std::current_exception();
  }
  // Closed before returning, because the caller goes on to hash and rename this file.
  if (writer) writer->close();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace vantor
