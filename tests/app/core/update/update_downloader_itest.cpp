// The downloader over loopback HTTPS mirrors through IoDownloadTransport, its
// client trusting only the test authority.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "base/async/clock.h"
#include "core/update/io_download_transport.h"
#include "core/update/update_downloader.h"
#include "core/update/update_file_system.h"
#include "support/failure_of.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/file_bytes.h"
#include "support/net/test_certificates.h"
#include "support/net/test_http_server.h"
#include "support/qt_printers.h"
#include "support/run_task.h"

using namespace vantor;
using namespace vantor::test;
using namespace std::chrono_literals;

namespace {

// The numbers make the content differ from place to place, so a resume written at the wrong offset
// changes the bytes and the hash. The last number may be cut to reach the exact size.
QByteArray packageBytes(qsizetype size) {
  QByteArray out;
  out.reserve(size);
  for (qsizetype i = 0; out.size() < size; ++i) out += QByteArray::number(i * 7919) + '\n';
  out.truncate(size);
  return out;
}

// A mirror serving one file: honours or ignores Range, cuts the body after a
// number of bytes (closing the connection), stalls, or redirects.
struct Mirror {
  explicit Mirror(QByteArray bytes) : file(std::move(bytes)) {}

  QByteArray file;
  QByteArray etag = "\"e1\"";
  bool honourRange = true;
  // Counted from the start of the file, not from the requested offset; a negative value means no
  // cut.
  qsizetype cutAfter = -1;
  bool stall = false;
  QByteArray redirect;

  // The cases are tried in a fixed order: a redirect hides a stall, and a stall hides the range
  // and cut settings. The fields are read on each request, so a test can change them between
  // downloads.
  TestHttpReply answer(const TestHttpRequest& req) const {
    if (!redirect.isEmpty()) return {TestHttpServer::response(302, {{"Location", redirect}})};
    // The head promises the full length and no body byte follows, so the client meets silence and
    // not a short body.
    if (stall) return {TestHttpServer::head(200, {{"Content-Length", QByteArray::number(file.size())}}), false};
    // Matches only an open range such as bytes=1000-. A missing header or another form counts as
    // offset 0 and gets the file from its start.
    static const QRegularExpression range(QStringLiteral("^bytes=(\\d+)-$"));
    const auto m = range.match(QString::fromLatin1(req.header("range")));
    const qint64 from = m.hasMatch() && honourRange ? m.captured(1).toLongLong() : 0;
    // With a cut at 100,000, a request from 0 gets 100,000 bytes and a request from 100,000 gets
    // none. The max keeps the length from going negative, which mid() would take as everything up
    // to the end.
    if (cutAfter >= 0) {
      // Read-until-close framing, cut early: a clean end of a short body.
      const QByteArray part = file.mid(from, std::max<qsizetype>(0, cutAfter - from));
      // No Content-Length is sent, so the framing cannot show that bytes are missing. The
      // downloader has to notice it by comparing with the release's size.
      return {TestHttpServer::head(from > 0 ? 206 : 200,
                                   {{"ETag", etag},
                                    {"Content-Type", "application/octet-stream"},
                                    {"Content-Range", "bytes " + QByteArray::number(from) + "-"}}) +
              part};
    }
    if (from > 0) {
      // The end of Content-Range is inclusive: resuming at 100,000 in a file of 300,000 gives
      // bytes 100000-299999/300000.
      return {TestHttpServer::response(
          206,
          {{"ETag", etag},
           {"Content-Range", "bytes " + QByteArray::number(from) + "-" + QByteArray::number(file.size() - 1) + "/" +
                                 QByteArray::number(file.size())}},
          file.mid(from))};
    }
    return {TestHttpServer::response(200, {{"ETag", etag}, {"Content-Type", "application/octet-stream"}}, file)};
  }
};

class DownloaderOverHttps : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QtClock clock;
  FakeDiagnosticLog log;
  IoDownloadTransport transport{clock, [] {
                                  return std::make_unique<HttpClient>(sharedTestAuthority().trustingConfiguration());
                                }};
  // Built from transport, clock and log, so it has to be declared after them. The clock is a real
  // one, so the short times keep three attempts on a stalled mirror quick.
  UpdateDownloader downloader{transport, clock, QStringLiteral("Vantor/1.2.0 Windows"), log, UpdateFileSystem::local(),
                              UpdateDownloader::Settings{3, 50ms, 300ms}};
  // Issued for the address without a port, so the same certificate fits all the servers a test
  // starts.
  const TestCertificate cert = sharedTestAuthority().issue({"127.0.0.1"});
  QByteArray file = packageBytes(300'000);

  // Size and hash come from file, so a mirror has to deliver exactly those bytes to pass. An empty
  // list of addresses is enough when only the file name is needed.
  UpdateRelease releaseFor(const QList<QString>& urls) const {
    UpdateRelease r;
    r.key = "windows-x64";
    r.version = "1.4.0";
    r.build = 16;
    r.size = file.size();
    r.sha256 = QString::fromLatin1(QCryptographicHash::hash(file, QCryptographicHash::Sha256).toHex());
    for (const QString& u : urls) r.urls.append(QUrl(u));
    return r;
  }

  // The work folder stays the same within a test, so a second download finds what the first one
  // left there.
  VerifiedPackage download(const UpdateRelease& release) {
    return runTask(downloader.download(release, CancelToken(), dir.filePath("update"), ".exe", false, nullptr), 20000);
  }

  UpdateDownloadException failure(const UpdateRelease& release) {
    return failureOf<UpdateDownloadException>([&] { download(release); }).value();
  }

  void expectNoToken() const {
    for (const QString& line : log.lines()) EXPECT_FALSE(line.contains("SECRET")) << line.toStdString();
  }
};

}  // namespace

TEST_F(DownloaderOverHttps, CutBodyThenResumeWithRangeAndTag) {
  Mirror mirror(file);
  // The cut holds for all three attempts: the first stores 100,000 bytes, and the next two ask
  // from there and get an empty body. The partial file therefore still has 100,000 bytes when the
  // download fails.
  mirror.cutAfter = 100'000;
  TestHttpServer server([&mirror](const TestHttpRequest& req) { return mirror.answer(req); }, cert);
  const UpdateRelease release = releaseFor({server.origin() + "/pkg.exe?token=SECRET"});

  const UpdateDownloadException cut = failure(release);
  EXPECT_EQ(cut.kind(), UpdateDownloadFailure::network);
  EXPECT_TRUE(cut.detail().startsWith(server.origin() + "/pkg.exe #1: short body (100000/300000)"))
      << cut.detail().toStdString();
  EXPECT_EQ(server.requests().first().header("Accept-Encoding"), "identity");
  EXPECT_EQ(server.requests().first().header("User-Agent"), "Vantor/1.2.0 Windows (clash.meta)");

  // The handler holds a reference to mirror, so lifting the cut takes effect on the running
  // server.
  mirror.cutAfter = -1;
  const VerifiedPackage p = download(release);
  const TestHttpRequest& resumed = server.requests().last();
  EXPECT_EQ(resumed.header("range"), "bytes=100000-");
  // The tag was received during the failed download. Sending it now shows that it was kept on disk
  // next to the partial file.
  EXPECT_EQ(resumed.header("If-Range"), "\"e1\"");
  EXPECT_EQ(QFileInfo(p.path).fileName(), UpdateDownloader::fileNameFor(release, ".exe"));
  EXPECT_EQ(readBytes(p.path), file);
  EXPECT_FALSE(QFile::exists(p.path + ".part.meta"));
  EXPECT_TRUE(log.contains("downloaded windows-x64 1.4.0+16 (300000 bytes, sha256 ok)"));
  expectNoToken();
}

TEST_F(DownloaderOverHttps, AMirrorIgnoringRangeRestartsFromZero) {
  Mirror mirror(file);
  mirror.honourRange = false;
  TestHttpServer server([&mirror](const TestHttpRequest& req) { return mirror.answer(req); }, cert);
  const UpdateRelease release = releaseFor({server.origin() + "/pkg.exe"});
  // The name has to match the one the downloader works out for this release, or the planted bytes
  // would not be found.
  const QString part = QDir(dir.filePath("update")).filePath(UpdateDownloader::fileNameFor(release, ".exe")) + ".part";
  QDir().mkpath(dir.filePath("update"));
  QFile f(part);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QByteArray(1000, 'x'));  // not the file's start: a restart must overwrite it
  // Closing writes out the buffered bytes; before that the file on disk could still look empty and
  // no range would be asked for.
  f.close();

  EXPECT_EQ(readBytes(download(release).path), file);
  // The full answer to the range request is used at once, without a second request from zero.
  EXPECT_EQ(server.requests().size(), 1);
  EXPECT_EQ(server.requests().first().header("range"), "bytes=1000-");
}

TEST_F(DownloaderOverHttps, StalledAndInsecureMirrorsGiveWayToTheNext) {
  Mirror stalled(file);
  stalled.stall = true;
  TestHttpServer quiet([&stalled](const TestHttpRequest& req) { return stalled.answer(req); }, cert);
  Mirror good(file);
  TestHttpServer server([&good](const TestHttpRequest& req) { return good.answer(req); }, cert);

  const UpdateDownloadException idle = failure(releaseFor({quiet.origin() + "/p?token=SECRET"}));
  EXPECT_EQ(idle.detail(), quiet.origin() + "/p #1: idle timeout; " + quiet.origin() + "/p #2: idle timeout; " +
                               quiet.origin() + "/p #3: idle timeout");

  EXPECT_EQ(readBytes(download(releaseFor({quiet.origin() + "/p", server.origin() + "/p"})).path), file);
  // Three attempts in the failed download and three more before the second one moved on to the
  // good mirror.
  EXPECT_EQ(quiet.requests().size(), 6);
  EXPECT_EQ(server.requests().size(), 1);

  Mirror bouncing(file);
  // Points at the good server's port but with plain http, so the scheme is what gets the redirect
  // refused.
  bouncing.redirect = "http://127.0.0.1:" + QByteArray::number(server.port()) + "/p";
  TestHttpServer redirecting([&bouncing](const TestHttpRequest& req) { return bouncing.answer(req); }, cert);
  // The download above left a finished package under this name. It would be returned without any
  // request, and the redirect would never be met.
  QFile::remove(QDir(dir.filePath("update")).filePath(UpdateDownloader::fileNameFor(releaseFor({}), ".exe")));
  const UpdateDownloadException insecure = failure(releaseFor({redirecting.origin() + "/p"}));
  EXPECT_TRUE(insecure.detail().startsWith(redirecting.origin() + "/p #1: insecure url (http)"))
      << insecure.detail().toStdString();
  expectNoToken();
}
