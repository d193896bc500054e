/*
 * Drives the downloader with scripted mirror answers, virtual time and real files in a temporary
 * folder, so cuts, stalls, restarts and wrong files come out the same on each run. A test queues
 * replies per address, may plant a partial file or ledger with put(), then calls download() or
 * failure(). Both go through start() and finish(), which alternates posted work, worker threads
 * and clock steps until the task ends. The partial file and its ledger carry state between
 * attempts and between downloads, so a test that wants new requests after a success removes the
 * finished package first.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include <cerrno>

#include "core/files/windows_error_code.h"
#include "core/update/download_transport.h"
#include "core/update/update_downloader.h"
#include "core/update/update_file_system.h"
#include "support/event_loop.h"
#include "support/failure_of.h"
#include "support/fake_clock.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/file_bytes.h"
#include "support/held_workers.h"
#include "support/qt_printers.h"
#include "support/run_task.h"

using namespace vantor;
using namespace vantor::test;
using namespace std::chrono_literals;

namespace {

// The token in the query lets tests check that it stays out of logs and error details, while the
// ledger on disk keeps the full address.
const QString kA = QStringLiteral("https://a.example/p/pkg.exe?token=SECRET");
const QString kB = QStringLiteral("https://b.example/pkg.exe");

// finish closes the body normally even if it is short, fail ends it with an error, and stall
// leaves it open with nothing more to come.
enum class End { finish, fail, stall };
using Headers = QList<std::pair<QString, QString>>;

// One scripted answer of a mirror: status, head, body chunks and how it ends.
struct Reply {
  Reply(int status = 200, Headers headers = {}, QList<QByteArray> chunks = {}, End end = End::finish)
      : status(status), headers(std::move(headers)), chunks(std::move(chunks)), end(end) {}
  int status;
  Headers headers;
  QList<QByteArray> chunks;
  End end;
};

// Answers each address from its queue (404 when the queue is empty) and
// records every request.
class ScriptedDownloadTransport final : public DownloadTransport {
 public:
  struct Request {
    QString url;
    HttpHeaders headers;
    // The range travels here and not in the headers. It is empty for a request from byte 0, while
    // If-Range is found among the headers.
    std::optional<qint64> offset;
  };
  QHash<QString, QList<Reply>> script;
  QList<Request> requests;
  std::shared_ptr<DownloadResponse> last;  // to feed a stalled body later

  // The scripted body is queued before the response is handed over, so one drain of posted work
  // can carry a download through several chunks. Each request uses up one reply, so a list of
  // replies reads as the attempts on that address in order.
  QCoro::Task<std::shared_ptr<DownloadResponse>> get(QUrl url, HttpHeaders headers,
                                                     std::optional<qint64> offset) override {
    requests.append({url.toString(), headers, offset});
    QList<Reply>& queue = script[url.toString()];
    const Reply reply = queue.isEmpty() ? Reply(404) : queue.takeFirst();
    auto response = std::make_shared<DownloadResponse>(reply.status, reply.headers);
    for (const QByteArray& chunk : reply.chunks) response->pushChunk(chunk);
    if (reply.end == End::finish) response->pushEnd();
    if (reply.end == End::fail) response->pushError(QStringLiteral("SocketException"));
    // Sharing the response keeps it reachable for the test after the call has returned; a later
    // request replaces it.
    last = response;
    co_return response;
  }
};

// The local files, with failures injected by operation.
class FaultyFiles final : public UpdateFileSystem {
 public:
  // Zero injects nothing. Another value is thrown as its Windows counterpart, so ENOSPC surfaces
  // as 112.
  int writeErrno = 0;
  int renameErrno = 0;

  void makeDirectories(const QString& path) override { local().makeDirectories(path); }
  std::optional<qint64> sizeOf(const QString& path) override { return local().sizeOf(path); }
  void remove(const QString& path) override { local().remove(path); }
  void rename(const QString& from, const QString& to) override {
    if (renameErrno) throw UpdateFileError(QStringLiteral("rename"), windowsErrorFromErrno(renameErrno));
    local().rename(from, to);
  }
  std::optional<QByteArray> readSmall(const QString& path, qint64 limit) override {
    return local().readSmall(path, limit);
  }
  void writeWhole(const QString& path, const QByteArray& bytes) override { local().writeWhole(path, bytes); }
  // The failure is thrown at opening but labelled write, which is the word the error detail then
  // starts with.
  std::unique_ptr<UpdateFileWriter> openForWriting(const QString& path, bool append) override {
    if (writeErrno) throw UpdateFileError(QStringLiteral("write"), windowsErrorFromErrno(writeErrno));
    return local().openForWriting(path, append);
  }
  std::optional<QString> sha256Of(const QString& path) override { return local().sha256Of(path); }
  std::optional<std::vector<UpdateFolderEntry>> list(const QString& folder) override { return local().list(folder); }
  void removeTree(const QString& path) override { local().removeTree(path); }
};

// A running count makes the content depend on its position, so bytes stored at a wrong offset fail
// the hash. The last number may be cut short to reach the exact size.
QByteArray packageBytes(qsizetype size) {
  QByteArray out;
  out.reserve(size);
  for (qsizetype i = 0; out.size() < size; ++i) out += QByteArray::number(i) + ',';
  out.truncate(size);
  return out;
}

// The body becomes a single chunk, and an empty body still counts as one empty chunk. The content
// type goes after the given headers.
Reply whole(const QByteArray& body, Headers headers = {}) {
  headers.append(std::pair<QString, QString>("Content-Type", "application/octet-stream"));
  return Reply{200, headers, {body}};
}

class DownloaderTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  // Virtual time stands still unless a test or finish() advances it, so a pause or an idle limit
  // cannot run out by itself.
  FakeClock clock;
  FakeDiagnosticLog log;
  ScriptedDownloadTransport transport;
  FaultyFiles files;
  UpdateDownloader downloader{transport, clock, QStringLiteral("Vantor/1.2.0 Windows"), log, files};
  QByteArray body = packageBytes(1000);
  // Computed from body once, when the fixture is built, so body has to be declared first. A test
  // that changes body has to set release again, or size and hash no longer fit.
  UpdateRelease release = releaseFor(body);
  QList<qint64> progress;

  UpdateRelease releaseFor(const QByteArray& bytes, QList<QUrl> urls = {QUrl(kA), QUrl(kB)}) {
    UpdateRelease r;
    r.key = "windows-x64";
    r.version = "1.4.0";
    r.build = 16;
    r.size = bytes.size();
    r.sha256 = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    r.urls = urls;
    return r;
  }

  QString work() const { return dir.filePath("update"); }
  // Worked out on each call, so this path and the two built on it follow release when a test
  // replaces it.
  QString package() const { return QDir(work()).filePath(UpdateDownloader::fileNameFor(release, ".exe")); }
  QString part() const { return package() + ".part"; }
  // The ledger is a small JSON file beside the partial file: the mirror last written from, its
  // tag, and the mirrors that contributed bytes.
  QString ledger() const { return part() + ".meta"; }

  // A failed assertion here returns from this helper only, and the test itself goes on. The file
  // is closed, and so written out, when f leaves scope.
  void put(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(work());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
  }
  // Runs the download, moving virtual time a second at a time while it waits.
  TaskWatch<VerifiedPackage> start(CancelToken cancel = CancelToken(), bool legacyInUse = false) {
    return watch(downloader.download(release, cancel, work(), ".exe", legacyInUse,
                                     [this](qint64 n) { progress.append(n); }));
  }
  // Each round first lets ready work run, then lets workers finish, and moves the clock only if
  // the task is still waiting. Advancing earlier could trip the idle limit while data or a hash
  // was ready. The cap of 600 rounds, ten virtual minutes, keeps a hung download from looping
  // forever.
  VerifiedPackage finish(TaskWatch<VerifiedPackage> task) {
    for (int i = 0; i < 600 && !task.isDone(); ++i) {
      drainPostedWork();
      // A package being hashed on a worker resumes the download from the loop.
      if (!task.isDone()) {
        endWorkerThreads();
        drainPostedWork();
      }
      if (!task.isDone()) clock.advance(1s);
    }
    // EXPECT is used because ASSERT cannot return from a function that yields a value.
    EXPECT_TRUE(task.isDone());
    return task.value();
  }
  VerifiedPackage download() { return finish(start()); }
  UpdateDownloadException failure() {
    return failureOf<UpdateDownloadException>([&] { download(); }).value();
  }
  // Shows an offset as a suffix, so kA@400 is a resume from byte 400 and a bare address is a
  // request from the start.
  QStringList urlsRequested() const {
    QStringList out;
    for (const auto& r : transport.requests) out << r.url + (r.offset ? "@" + QString::number(*r.offset) : "");
    return out;
  }
  bool logged(const QString& text) const { return log.contains(text); }
};

}  // namespace

TEST(UpdateDownloaderNames, FileNames) {
  UpdateRelease r;
  r.key = "windows-x64";
  r.version = "1.4.0";
  r.build = 14;
  // Twelve digits and 52 more make the usual 64; the first twelve are what the file name carries.
  r.sha256 = "0123456789ab" + QString(52, u'c');
  EXPECT_EQ(UpdateDownloader::fileNameFor(r, ".exe"), "windows-x64-1.4.0-0123456789ab-14.exe");
  EXPECT_EQ(UpdateDownloader::legacyNameFor(r, ".exe"), "windows-x64-1.4.0-14.exe");
  r.version = "1.4/beta";
  // A slash in the version would turn the name into a path with a folder, so it becomes an
  // underscore.
  EXPECT_EQ(UpdateDownloader::legacyNameFor(r, ".zip"), "windows-x64-1.4_beta-14.zip");
}

TEST_F(DownloaderTest, DownloadsVerifiesAndPromotesThePackage) {
  release = releaseFor(packageBytes(600'000));
  body = packageBytes(600'000);
  // Starts with one empty chunk, to which the loop adds six of 100,000 bytes.
  Reply reply = whole({}, {{"ETag", "\"v1\""}});
  for (qsizetype at = 0; at < body.size(); at += 100'000) reply.chunks.append(body.mid(at, 100'000));
  transport.script[kA] = {reply};

  const VerifiedPackage p = download();
  EXPECT_EQ(p, (VerifiedPackage{package(), "windows-x64", "1.4.0", 16, release.sha256, 600'000}));
  EXPECT_EQ(readBytes(package()), body);
  EXPECT_FALSE(QFile::exists(part()));
  EXPECT_FALSE(QFile::exists(ledger()));
  // Six chunks give two reports: nothing at 100,000 or 200,000, then 300,000 and the full size.
  // Progress is thinned out, not sent per chunk.
  EXPECT_EQ(progress, (QList<qint64>{300'000, 600'000}));
  EXPECT_TRUE(logged("downloaded windows-x64 1.4.0+16 (600000 bytes, sha256 ok)"));

  ASSERT_EQ(transport.requests.size(), 1);
  EXPECT_EQ(transport.requests.first().headers,
            (HttpHeaders{{"User-Agent", "Vantor/1.2.0 Windows (clash.meta)"},
                         {"Accept", "*/*"},
                         {"Accept-Encoding", "identity"},
                         {"Cache-Control", "no-cache"}}));
  EXPECT_EQ(transport.requests.first().offset, std::nullopt);

  // Already there: no request, one progress report of the full size.
  progress.clear();
  EXPECT_EQ(download().path, package());
  EXPECT_EQ(transport.requests.size(), 1);
  EXPECT_EQ(progress, QList<qint64>{600'000});
}

TEST_F(DownloaderTest, PartialFilesOfTheWholeSizeOrLonger) {
  // A partial file of exactly the release's size is verified and promoted without asking a mirror.
  put(part(), body);
  EXPECT_EQ(download().path, package());
  EXPECT_TRUE(transport.requests.isEmpty());

  QFile::remove(package());
  // With 1005 bytes it is longer than the release, so it cannot be the start of the file and is
  // dropped instead of resumed.
  put(part(), body + "extra");
  transport.script[kA] = {whole(body)};
  EXPECT_EQ(readBytes(download().path), body);
  EXPECT_EQ(urlsRequested(), QStringList{kA});  // from byte 0
}

TEST_F(DownloaderTest, ShortBodyResumesWithRangeAndIfRange) {
  Reply cut = whole(body.left(400), {{"ETag", "\"v1\""}});
  // The first body ends cleanly after 400 of 1000 bytes, so the size alone reveals the cut. The
  // second reply starts at 400, where the partial file ends, and can be appended.
  transport.script[kA] = {cut, Reply{206, {{"Content-Range", "bytes 400-999/1000"}, {"ETag", "\"v1\""}}, {body.mid(400)}}};
  const VerifiedPackage p = download();
  EXPECT_EQ(readBytes(p.path), body);
  EXPECT_EQ(urlsRequested(), (QStringList{kA, kA + "@400"}));
  EXPECT_EQ(transport.requests.last().headers.value("If-Range"), "\"v1\"");
  // A cut that a later attempt makes good is not logged as a failed download.
  EXPECT_FALSE(logged("download failed"));

  // The note a cut leaves when every attempt is cut.
  QFile::remove(package());
  transport.requests.clear();
  // The first attempt stores 400 bytes and the next two add none, so the count stays at 400/1000.
  // Their replies name no tag, and the one recorded from the first stays in force.
  transport.script[kA] = {whole(body.left(400), {{"ETag", "\"x\""}}), Reply{206, {{"Content-Range", "bytes 400-999/1000"}}, {}},
                          Reply{206, {{"Content-Range", "bytes 400-999/1000"}}, {}}};
  const UpdateDownloadException e = failure();
  EXPECT_EQ(e.kind(), UpdateDownloadFailure::network);
  EXPECT_TRUE(e.detail().startsWith("https://a.example/p/pkg.exe #1: short body (400/1000); "
                                    "https://a.example/p/pkg.exe #2: short body (400/1000)"))
      << e.detail().toStdString();
  EXPECT_FALSE(e.detail().contains("SECRET"));
  // The ledger needs the complete address to recognise the mirror on a later run, so the token is
  // expected here, unlike in the detail and the log.
  EXPECT_EQ(readBytes(ledger()), R"({"mirror":")" + kA.toUtf8() + R"(","etag":"\"x\"","by":[")" + kA.toUtf8() + R"("]})");
  EXPECT_EQ(transport.requests.value(1).headers.value("If-Range"), "\"x\"");
  for (const QString& line : log.lines()) EXPECT_FALSE(line.contains("SECRET")) << line.toStdString();
}

TEST_F(DownloaderTest, LedgerRecordsMirrorStrongTagAndContributors) {
  put(part(), body.left(300));
  // The recorded tag belongs to b. Sent to a it would mean nothing, which is why a is asked
  // without If-Range.
  put(ledger(), R"({"mirror":")" + kB.toUtf8() + R"(","etag":"\"b\"","by":["https://b.example/pkg.exe"]})");
  // Resuming from another mirror: a range, no If-Range; a weak tag is never kept.
  transport.script[kA] = {Reply{206, {{"Content-Range", "bytes 300-999/1000"}, {"ETag", "W/\"w\""}},
                                {body.mid(300, 100)}, End::stall}};
  auto task = start();
  // The clock does not move here, so the stalled body stays open and the ledger can be read in the
  // middle of the attempt.
  for (int i = 0; i < 5; ++i) drainPostedWork();
  EXPECT_EQ(readBytes(ledger()), R"({"mirror":")" + kA.toUtf8() + R"(","etag":null,"by":[")" + kA.toUtf8() + R"(",")" +
                                kB.toUtf8() + R"("]})");
  EXPECT_EQ(transport.requests.first().offset, 300);
  EXPECT_EQ(transport.requests.first().headers.value("If-Range", "<none>"), "<none>");
  // The stalled mirror times out after 30 s of silence, and again; then b serves it all.
  transport.script[kA].append(Reply{404});
  // b is asked from 400 but answers 200 with the whole file, so the download starts again at zero
  // instead of appending to a's bytes.
  transport.script[kB] = {whole(body)};
  EXPECT_EQ(readBytes(finish(std::move(task)).path), body);
  EXPECT_EQ(urlsRequested(), (QStringList{kA + "@300", kA + "@400", kB + "@400"}));  // after the idle limit

  // A garbage ledger reads as empty: no If-Range.
  QFile::remove(package());
  transport.requests.clear();
  put(part(), body.left(300));
  // Losing the ledger does not cost the partial file: the request still starts at 300.
  put(ledger(), "{garbage");
  transport.script[kA] = {Reply{206, {{"Content-Range", "bytes 300-999/1000"}}, {body.mid(300)}}};
  EXPECT_EQ(readBytes(download().path), body);
  EXPECT_EQ(transport.requests.first().headers.value("If-Range", "<none>"), "<none>");
}

TEST_F(DownloaderTest, AnswersThatRestartOrRefuseTheMirror) {
  // A 200 in answer to a range rewrites the file from 0; the contributors restart.
  put(part(), QByteArray(300, 'x'));
  put(ledger(), R"({"mirror":null,"etag":null,"by":["https://old.example/p"]})");
  // The planted bytes are wrong, so the final comparison can succeed only if the 200 overwrites
  // them from the start. The 600 new bytes are then resumed after the stall.
  transport.script[kA] = {Reply{200, {}, {body.left(600)}, End::stall},
                          Reply{206, {{"Content-Range", "bytes 600-999/1000"}}, {body.mid(600)}}};
  auto task = start();
  for (int i = 0; i < 5; ++i) drainPostedWork();
  // None of the old mirror's bytes remain after the rewrite, so it must not be blamed if the file
  // turns out wrong.
  EXPECT_TRUE(readBytes(ledger()).endsWith(R"("by":[")" + kA.toUtf8() + R"("]})")) << readBytes(ledger()).toStdString();
  EXPECT_EQ(readBytes(finish(std::move(task)).path), body);

  // A web page by its type, then by its body: the next mirror at once.
  QFile::remove(package());
  transport.requests.clear();
  transport.script[kA] = {Reply{200, {{"Content-Type", "text/html; charset=utf-8"}}, {"<html>"}}};
  // The declared type is a plain download, so the page has to be recognised from its content, past
  // a byte order mark, blank lines and the odd spelling of the doctype.
  transport.script[kB] = {whole("\xEF\xBB\xBF \r\n\n\t<!DocType html><p>" + QByteArray(600, ' '))};
  const UpdateDownloadException e = failure();
  EXPECT_EQ(e.detail(), "https://a.example/p/pkg.exe #1: web page (text/html; charset=utf-8); "
                        "https://b.example/pkg.exe #1: web page body");
  // A page must leave nothing behind, or the next run would resume on top of it.
  EXPECT_FALSE(QFile::exists(part()));

  // A 206 starting elsewhere deletes both files.
  transport.requests.clear();
  put(part(), body.left(300));
  put(ledger(), "{}");
  // The partial file ends at 300 but the reply starts at 200; appending it would repeat 100 bytes
  // and shift the rest.
  transport.script[kA] = {Reply{206, {{"Content-Range", "bytes 200-999/1000"}}, {body.mid(200)}}};
  // An empty queue makes b answer 404, so it cannot rescue the download.
  transport.script[kB] = {};
  EXPECT_TRUE(failure().detail().startsWith("https://a.example/p/pkg.exe #1: content-range mismatch (200 != 300)"));

  // 416: done when the file is whole, else the file goes.
  transport.requests.clear();
  put(part(), body.left(300));
  // The partial file has 300 of 1000 bytes, so it is not the whole file and this is a failure.
  transport.script[kA] = {Reply{416}};
  EXPECT_TRUE(failure().detail().startsWith("https://a.example/p/pkg.exe #1: HTTP 416"));
  EXPECT_FALSE(QFile::exists(part()));
}

TEST_F(DownloaderTest, Redirects) {
  const QString hop = QStringLiteral("https://cdn.example/x");
  // The hop belongs to the same attempt: two requests, but no retry and no pause between them.
  transport.script[kA] = {Reply{302, {{"Location", hop}}}};
  transport.script[hop] = {whole(body)};
  EXPECT_EQ(readBytes(download().path), body);
  EXPECT_EQ(urlsRequested(), (QStringList{kA, hop}));

  QFile::remove(package());
  transport.requests.clear();
  // One reply for each of the three attempts on a. The Location /r1 is relative and resolves
  // against a's own host.
  transport.script[kA] = {Reply{302, {{"Location", "/r1"}}}, Reply{301}, Reply{302, {{"Location", "http://c.example/p"}}}};
  // The chain leads from r1 to r6, and r6 would answer 404. The error text therefore shows that
  // the limit stopped the walk before its end was reached.
  for (int i = 1; i <= 5; ++i) {
    transport.script["https://a.example/r" + QString::number(i)] = {
        Reply{307, {{"Location", "/r" + QString::number(i + 1)}}}};
  }
  const UpdateDownloadException e = failure();
  EXPECT_TRUE(e.detail().startsWith("https://a.example/p/pkg.exe #1: too many redirects; "
                                    "https://a.example/p/pkg.exe #2: redirect without location; "
                                    "https://a.example/p/pkg.exe #3: insecure url (http); "))
      << e.detail().toStdString();
}

TEST_F(DownloaderTest, MirrorsServingAWrongFileAreBlamedThenTriedAlone) {
  // Has the right length of 1000 bytes, so the size check passes and only the hash can reject it.
  const QByteArray wrong = packageBytes(999) + "!";
  // One copy for round 1 and one for the later attempt on a alone. b has a single reply, so it
  // answers 404 when its turn alone comes.
  transport.script[kA] = {whole(wrong), whole(wrong)};
  transport.script[kB] = {whole(wrong)};
  // a serves the wrong file whole; in round 2 only b is left and serves it wrong too.
  const UpdateDownloadException e = failure();
  EXPECT_EQ(e.kind(), UpdateDownloadFailure::corrupt);
  EXPECT_EQ(e.detail(), "size/sha256 mismatch from every mirror");
  EXPECT_TRUE(logged("downloaded file failed verification (round 1); sidelining https://a.example/p/pkg.exe"));
  EXPECT_TRUE(logged("downloaded file failed verification (round 2); sidelining https://b.example/pkg.exe"));
  EXPECT_TRUE(logged("downloaded file failed verification again (https://a.example/p/pkg.exe alone)"));
  EXPECT_FALSE(QFile::exists(part()));
}

TEST_F(DownloaderTest, ResumingFromAnotherMirrorThenFailingVerificationBlamesBoth) {
  // The hash covers the whole file and cannot tell which part is bad, so both names in the ledger
  // are blamed, although a's 700 bytes are right.
  put(part(), packageBytes(300).replace(0, 1, "X"));  // b wrote a bad start
  put(ledger(), R"({"mirror":")" + kB.toUtf8() + R"(","etag":null,"by":[")" + kB.toUtf8() + R"("]})");
  transport.script[kA] = {Reply{206, {{"Content-Range", "bytes 300-999/1000"}}, {body.mid(300)}}};
  // After round 1 both mirrors answer 404, yet the result stays corrupt: the failed verification
  // outweighs the later refusals.
  EXPECT_EQ(failure().kind(), UpdateDownloadFailure::corrupt);
  EXPECT_TRUE(logged("downloaded file failed verification (round 1); sidelining https://a.example/p/pkg.exe, "
                     "https://b.example/pkg.exe"));
}

TEST_F(DownloaderTest, ARestartFromByteZeroIsReportedAgainFromTheNewCount) {
  body = packageBytes(600'000);
  release = releaseFor(body);
  // a cuts off at 300,000; the retry asks for a range and gets the whole file again.
  transport.script[kA] = {Reply{200, {}, {body.left(512), body.mid(512, 299'488)}, End::fail},
                          Reply{200, {}, {body.left(512), body.mid(512, 299'488), body.mid(300'000)}}};
  EXPECT_EQ(readBytes(download().path), body);
  EXPECT_EQ(urlsRequested(), (QStringList{kA, kA + "@300000"}));
  // The first 300,000 is reported before the break. The restart counts from zero, so its second
  // chunk reaches 300,000 again, and the last one brings 600,000.
  EXPECT_EQ(progress, (QList<qint64>{300'000, 300'000, 600'000}));
}

TEST_F(DownloaderTest, AttemptEndingsWithoutTheirOwnTest) {
  // The tag changed under a resume: both files go, the next attempt starts over.
  put(part(), body.left(300));
  put(ledger(), R"({"mirror":")" + kA.toUtf8() + R"(","etag":"\"v1\"","by":[")" + kA.toUtf8() + R"("]})");
  // The tag v2 replaces v1, so the new bytes may come from a different file than the 300 on disk,
  // and joining them would fail the hash.
  transport.script[kA] = {Reply{206, {{"Content-Range", "bytes 300-999/1000"}, {"ETag", "\"v2\""}}, {body.mid(300)}},
                          Reply{500}, Reply{500}};
  transport.script[kB] = {};
  UpdateDownloadException e = failure();
  EXPECT_TRUE(e.detail().startsWith("https://a.example/p/pkg.exe #1: etag changed while resuming; "
                                    "https://a.example/p/pkg.exe #2: HTTP 500"))
      << e.detail().toStdString();
  EXPECT_EQ(transport.requests.value(1).offset, std::nullopt);
  EXPECT_FALSE(QFile::exists(ledger()));

  // A body that breaks off; a redirect to a port that cannot be used.
  release = releaseFor(body, {QUrl(kA)});
  transport.requests.clear();
  // The 600 bytes received before the error are kept, so the next two attempts both ask from 600.
  // The redirect to port 0 is refused without a request, which is why it is not in the list below.
  transport.script[kA] = {Reply{200, {}, {body.left(600)}, End::fail},
                          Reply{302, {{"Location", "https://a.example:0/r"}}}, Reply{404}};
  e = failure();
  EXPECT_EQ(e.detail(), "https://a.example/p/pkg.exe #1: stream: SocketException; "
                        "https://a.example/p/pkg.exe #2: unusable port; "
                        "https://a.example/p/pkg.exe #3: HTTP 404");
  EXPECT_EQ(urlsRequested(), (QStringList{kA, kA + "@600", kA + "@600"}));
}

TEST_F(DownloaderTest, TheIdleLimitCountsSilenceNotTheWholeBody) {
  release = releaseFor(body, {QUrl(kA)});
  transport.script[kA] = {Reply{200, {}, {body.left(600)}, End::stall}};
  auto task = start();
  drainPostedWork();
  clock.advance(20s);
  // Breaks the silence after 20 s, so the idle limit starts counting afresh and the partial file
  // grows to 700 bytes.
  transport.last->pushChunk(body.mid(600, 100));
  drainPostedWork();
  clock.advance(20s);  // 40 s into the body, 20 s of silence
  drainPostedWork();
  EXPECT_FALSE(task.isDone());
  EXPECT_EQ(transport.requests.size(), 1);
  // Makes it 30 s of silence and ends the attempt. No second request is out yet because the pause
  // before it still has to pass.
  clock.advance(10s);
  drainPostedWork();
  EXPECT_EQ(transport.requests.size(), 1);
  clock.advance(2s);  // the pause, then the second attempt resumes from 700
  drainPostedWork();
  EXPECT_EQ(urlsRequested(), (QStringList{kA, kA + "@700"}));
}

TEST_F(DownloaderTest, ABodyLongerThanTheReleaseIsCutAtItsSize) {
  // The second chunk holds 488 wanted bytes and 14 extra ones. Writing stops at 1000, so the hash
  // matches and no retry is needed.
  transport.script[kA] = {Reply{200, {}, {body.left(512), body.mid(512) + "trailing bytes"}}};
  const VerifiedPackage p = download();
  EXPECT_EQ(readBytes(p.path), body);
  EXPECT_EQ(progress, QList<qint64>{});  // the cut chunk reports nothing
}

TEST_F(DownloaderTest, BlamedMirrorsAreRetriedOneByOneUntilOneVerifies) {
  // Round 1: a wrote a bad start, b finished it: both blamed. Alone, a fails
  // again, then b serves the whole file.
  const QByteArray bad = body.left(600).replace(0, 1, "X");
  // In round 1, a stores 600 bad bytes and breaks off, then answers 404, and b adds the remaining
  // 400. The third reply is for a's turn alone.
  transport.script[kA] = {Reply{200, {}, {bad}, End::fail}, Reply{404}, whole(bad + body.mid(600))};
  transport.script[kB] = {Reply{206, {{"Content-Range", "bytes 600-999/1000"}}, {body.mid(600)}}, whole(body)};
  const VerifiedPackage p = download();
  EXPECT_EQ(readBytes(p.path), body);
  EXPECT_TRUE(logged("downloaded file failed verification (round 1); sidelining https://a.example/p/pkg.exe, "
                     "https://b.example/pkg.exe"));
  EXPECT_TRUE(logged("downloaded file failed verification again (https://a.example/p/pkg.exe alone)"));
  // The first three requests belong to round 1. The turns alone start from byte 0, because bytes
  // left by another mirror would blur who is to blame.
  EXPECT_EQ(urlsRequested().mid(3), (QStringList{kA, kB}));
}

TEST_F(DownloaderTest, LinksPlantedAtThePartialFilesAreReplacedNotWrittenThrough) {
  // The victim lies outside the work folder, so a change to it could come only from writing
  // through a link.
  const QString victim = dir.filePath("victim");
  put(victim, "keep me");
  QDir().mkpath(work());
  ASSERT_TRUE(QFile::link(victim, part()));
  ASSERT_TRUE(QFile::link(victim, ledger()));
  transport.script[kA] = {whole(body)};
  EXPECT_EQ(readBytes(download().path), body);
  EXPECT_EQ(urlsRequested(), QStringList{kA});  // from byte 0: the link is no partial file
  EXPECT_EQ(readBytes(victim), "keep me");
  EXPECT_FALSE(QFileInfo(part()).isSymLink());
}

TEST_F(DownloaderTest, AWorkFolderOthersCanWriteIsRefusedBeforeAnythingIsWritten) {
  QDir().mkpath(work());
  // Others may write here while the folder's owner is the user, so the refusal rests on the
  // permissions and not on ownership.
  ASSERT_TRUE(QFile::setPermissions(work(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                QFile::ReadOther | QFile::WriteOther | QFile::ExeOther));
  const UpdateDownloadException e = failure();
  EXPECT_EQ(e.kind(), UpdateDownloadFailure::network);
  // 5 is the Windows number for access denied. The kind is network because file failures other
  // than a full disk are reported that way, as with the rename failure further down.
  EXPECT_EQ(e.detail(), "mkdir: 5");
  EXPECT_TRUE(transport.requests.isEmpty());
  EXPECT_TRUE(QDir(work()).isEmpty());

  // A new one is made user-only.
  const QString fresh = dir.filePath("fresh/update");
  transport.script[kA] = {whole(body)};
  // The parent folder is missing too, so the downloader has to create the whole path.
  finish(watch(downloader.download(release, CancelToken(), fresh, ".exe", false, {})));
  // The User flags describe the current user, who owns the folder, and so repeat the Owner flags.
  // Group and others get nothing.
  EXPECT_EQ(QFileInfo(fresh).permissions(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                               QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
}

TEST_F(DownloaderTest, CancellingDuringThePauseEndsWithinIt) {
  transport.script[kA] = {Reply{500}};
  CancelToken cancel;
  auto task = start(cancel);
  // Without clock steps the task gets as far as the pause after the 500 and waits there.
  for (int i = 0; i < 5; ++i) drainPostedWork();
  ASSERT_FALSE(task.isDone());
  clock.advance(1s);
  // No virtual time passes after this, so the task ends because of the token and not because the
  // pause ran out.
  cancel.cancel();
  for (int i = 0; i < 5; ++i) drainPostedWork();
  ASSERT_TRUE(task.isDone());
  const auto cancelled = failureOf<UpdateDownloadException>([&] { task.rethrowIfFailed(); });
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->kind(), UpdateDownloadFailure::cancelled);
  EXPECT_EQ(cancelled->detail(), "");
  EXPECT_EQ(transport.requests.size(), 1);
}

TEST_F(DownloaderTest, FileSystemFailuresAreClassifiedByWindowsNumbers) {
  transport.script[kA] = {whole(body)};
  files.writeErrno = ENOSPC;
  UpdateDownloadException e = failure();
  EXPECT_EQ(e.kind(), UpdateDownloadFailure::diskFull);
  EXPECT_EQ(e.detail(), "write: 112");

  // ENOTEMPTY is errno 39 on Linux: never a full disk.
  files.writeErrno = 0;
  // The raw 39 must not be compared as a Windows number, where 39 also means a full disk.
  // Translated first, it becomes 145, a folder that is not empty.
  files.renameErrno = ENOTEMPTY;
  transport.script[kA] = {whole(body)};
  e = failure();
  EXPECT_EQ(e.kind(), UpdateDownloadFailure::network);
  EXPECT_EQ(e.detail(), "rename: 145");
}

// A package found complete is hashed on a worker: tens of megabytes would
// otherwise hold the loop for a quarter of a second.
TEST_F(DownloaderTest, APackageFoundCompleteIsHashedOffTheLoop) {
  const QByteArray big(32 * 1024 * 1024, 'p');
  release = releaseFor(big);
  put(package(), big);

  // With every worker taken, the hash waits for one while the loop goes idle.
  HeldWorkers held;
  // If a worker were still free, the hash could finish early and the check for an unfinished task
  // would prove nothing.
  ASSERT_TRUE(held.holding());
  // Watched directly and not through finish(), which would push the worker threads along itself.
  auto task = watch(downloader.download(release, CancelToken(), work(), ".exe", false, nullptr));
  drainPostedWork();
  EXPECT_FALSE(task.isDone()) << "hashed on the loop";
  held.release();
  // The hash runs on a real thread, so this waits in real time; advancing the virtual clock would
  // not help.
  ASSERT_TRUE(spinUntil([&task] { return task.isDone(); }, 60000));

  EXPECT_EQ(task.value().path, package());
  EXPECT_TRUE(transport.requests.isEmpty());
}

TEST_F(DownloaderTest, LegacyFilesAreAdopted) {
  const QString legacy = QDir(work()).filePath(UpdateDownloader::legacyNameFor(release, ".exe"));
  put(legacy, body);
  // While the old file is in use it is verified and returned where it lies, since renaming it
  // would pull it away from its user.
  EXPECT_EQ(finish(start(CancelToken(), /*legacyInUse=*/true)).path, legacy);  // kept under its name
  EXPECT_EQ(download().path, package());                                       // renamed
  EXPECT_FALSE(QFile::exists(legacy));
  EXPECT_TRUE(transport.requests.isEmpty());

  // A legacy partial file is taken over with its ledger.
  QFile::remove(package());
  put(legacy + ".part", body.left(300));
  // The ledger names a and its tag, so after the takeover the resume from 300 can send If-Range to
  // a. Without the ledger, the request would go out unguarded.
  put(legacy + ".part.meta", R"({"mirror":")" + kA.toUtf8() + R"(","etag":"\"v\"","by":[]})");
  transport.script[kA] = {Reply{206, {{"Content-Range", "bytes 300-999/1000"}, {"ETag", "\"v\""}}, {body.mid(300)}}};
  EXPECT_EQ(readBytes(download().path), body);
  EXPECT_EQ(transport.requests.last().offset, 300);
  EXPECT_EQ(transport.requests.last().headers.value("If-Range"), "\"v\"");
}
