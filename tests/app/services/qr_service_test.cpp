/*
 * Checks how a picture becomes a subscription link, first through decodeSubscriptionQr on bytes in
 * memory, then through QrService with a fake picker and real files in a temporary folder. Refusals
 * are compared by their message, so helpers turn the thrown exception into a string. The limits on
 * bytes and pixels are tested from both sides, at the limit and just past it. The service tests
 * also count decodes, which shows whether a refusal came before or after the decoder ran.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <deque>

#include "models/vantor_validation_exception.h"
#include "qr_fixture.h"
#include "services/byte_stream.h"
#include "services/image_picker.h"
#include "services/qr_service.h"
#include "support/fakes/fake_image_picker.h"
#include "support/file_bytes.h"
#include "support/qt_printers.h"
#include "support/run_task.h"

namespace vantor {
namespace {

using test::encoded;
using test::qrCodeImage;
using test::runTask;

const QString kLink = QStringLiteral("https://sub.example.com/api/v1/client?token=abc");

// The marker text returned on success equals none of the messages, so a picture that is wrongly
// accepted fails the comparison. Other exception types are not caught and fail the test
// themselves.
QString refusalOf(const QByteArray& bytes) {
  try {
    decodeSubscriptionQr(bytes);
  } catch (const VantorValidationException& e) {
    return e.message();
  }
  return QStringLiteral("<no refusal>");
}

// Yields `total` bytes in chunks of whatever size is asked, whatever it reported.
class CountingStream final : public ByteStream {
 public:
  CountingStream(std::optional<qint64> reported, qint64 total, std::shared_ptr<qint64> handedOut)
      : m_reported(reported), m_left(total), m_handedOut(std::move(handedOut)) {}
  std::optional<qint64> reportedLength() override { return m_reported; }
  std::optional<QByteArray> readChunk(qint64 max) override {
    // An empty optional marks the end of the stream; an empty chunk is not used for that.
    if (m_left == 0) return std::nullopt;
    const qint64 n = std::min(max, m_left);
    m_left -= n;
    *m_handedOut += n;
    return QByteArray(n, 'x');
  }

 private:
  std::optional<qint64> m_reported;
  qint64 m_left;
  // Shared with the test, because the stream itself is handed over to the reader and the count is
  // wanted afterwards.
  std::shared_ptr<qint64> m_handedOut;
};

TEST(QrDecode, RecognisesATrimmedSubscriptionLink) {
  const QByteArray png = encoded(qrCodeImage(QStringLiteral("  ") + kLink + QStringLiteral("\n"), 400), "PNG");
  EXPECT_EQ(decodeSubscriptionQr(png), kLink);
}

TEST(QrDecode, RefusesWithTheMessageOfEachCase) {
  struct Case {
    const char* what;
    QByteArray bytes;
    QString message;
  };
  // Painting a null image draws nothing, which leaves a plain white 400 x 300 picture: readable,
  // but with no code in it.
  const QImage blank = test::onCanvas(QImage(), {400, 300});
  // The last two rows sit just past a limit: one byte over kQrMaxBytes, and 6001 x 5000 =
  // 30,005,000 pixels where 6000 x 5000 = 30,000,000 is still accepted. The header-only PNG can't
  // be decoded, so its message shows that the size was judged from the header.
  const Case cases[] = {
      {"text named .png", QByteArray("just some notes, not an image\n"), qrtext::unreadableFormat()},
      {"no code", encoded(blank, "PNG"), qrtext::notFound()},
      {"single node", encoded(qrCodeImage(QStringLiteral("trojan://secret@node.example.com:443#HK"), 400), "PNG"),
       qrtext::singleNode()},
      {"plain text", encoded(qrCodeImage(QStringLiteral("hello there"), 400), "PNG"), qrtext::notSubscription()},
      {"ftp link", encoded(qrCodeImage(QStringLiteral("ftp://files.example.com/sub"), 400), "PNG"),
       qrtext::notSubscription()},
      {"one byte over", QByteArray(kQrMaxBytes + 1, '\0'), qrtext::imageTooLarge()},
      {"header of 6001 x 5000", test::pngHeaderOnly({6001, 5000}), qrtext::imageTooBig()},
  };
  for (const Case& c : cases) EXPECT_EQ(refusalOf(c.bytes), c.message) << c.what;
}

// The other tests compare against these same functions and would not notice a changed wording, so
// the literals are pinned here.
TEST(QrDecode, TheMessagesReadExactly) {
  EXPECT_EQ(qrtext::imageTooLarge(), QStringLiteral("图片较大，请选择 20 MB 以内的二维码图片"));
  EXPECT_EQ(qrtext::unreadableFormat(), QStringLiteral("无法读取图片，请使用 PNG 或 JPG 格式"));
  EXPECT_EQ(qrtext::imageTooBig(), QStringLiteral("图片尺寸较大，请裁剪二维码区域后重试"));
  EXPECT_EQ(qrtext::notFound(), QStringLiteral("没有识别到订阅二维码，请选择更清晰的图片"));
  EXPECT_EQ(qrtext::singleNode(), QStringLiteral("这是单条线路的二维码，请向服务商获取订阅二维码"));
  EXPECT_EQ(qrtext::notSubscription(), QStringLiteral("这不是有效的订阅链接，请使用 HTTP 或 HTTPS 订阅二维码"));
}

TEST(QrDecode, AFileOfExactlyTheLimitIsDecoded) {
  const QByteArray png = test::paddedPng(qrCodeImage(kLink, 300), kQrMaxBytes);
  // Without this check a fault in the padding would let the test pass on a file that is not at the
  // limit.
  ASSERT_EQ(png.size(), kQrMaxBytes);
  EXPECT_EQ(decodeSubscriptionQr(png), kLink);
}

TEST(QrDecode, AHeaderOfExactlyThePixelLimitIsDecoded) {
  const QImage big = test::onCanvas(qrCodeImage(kLink, 3000), {6000, 5000});
  EXPECT_EQ(decodeSubscriptionQr(encoded(big, "PNG")), kLink);
}

TEST(QrDecode, ADarkCodeOnATransparentBackgroundDecodes) {
  const QImage code = qrCodeImage(kLink, 400, true);
  // The background is black with zero alpha. If transparency were dropped, code and background
  // would both be black and nothing could be recognised.
  ASSERT_EQ(qAlpha(code.pixel(0, 0)), 0);
  EXPECT_EQ(decodeSubscriptionQr(encoded(code, "PNG")), kLink);
}

TEST(QrDecode, TheFourOfferedFormatsAreReadChosenByContentAndNoOther) {
  const QImage code = test::onCanvas(qrCodeImage(kLink, 400), {500, 450});
  for (const char* format : {"PNG", "JPG", "WEBP", "BMP"}) {
    const QByteArray bytes = encoded(code, format);
    // Empty bytes would be refused as well, so a missing Qt plug-in is told apart from a decoder
    // that fails.
    ASSERT_FALSE(bytes.isEmpty()) << "no writer for " << format;
    EXPECT_EQ(decodeSubscriptionQr(bytes), kLink) << format;
  }
  for (const char* format : {"GIF", "PPM", "PGM", "TIFF", "ICO", "TGA", "XPM"}) {
    const QByteArray bytes = encoded(code, format);
    if (bytes.isEmpty()) continue;  // no writer for it here
    EXPECT_EQ(refusalOf(bytes), qrtext::unreadableFormat()) << format;
  }
  // A whole 1 x 1 GIF, which Qt reads but cannot write.
  const QByteArray gif("GIF89a\x01\0\x01\0\x80\0\0\xff\xff\xff\0\0\0!\xf9\x04\x01\0\0\0\0"
                       ",\0\0\0\0\x01\0\x01\0\0\x02\x02\x44\x01\0;", 43);
  // Qt itself reads this GIF, so the refusal below comes from the decoder's own choice of formats
  // and not from a missing plug-in.
  ASSERT_FALSE(QImage::fromData(gif).isNull());
  EXPECT_EQ(refusalOf(gif), qrtext::unreadableFormat());
  // The first bytes of a format and nothing readable after them.
  EXPECT_EQ(refusalOf("BM not a bitmap at all"), qrtext::unreadableFormat());
  // The length is given because the literal holds zero bytes; taken as a C string it would end
  // after 5 of its 22 bytes.
  EXPECT_EQ(refusalOf(QByteArray("RIFF\x10\0\0\0WEBPVP8 broken", 22)), qrtext::unreadableFormat());
  // A vector picture naming a FIFO: no plug-in may open what it names.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("pipe")));
  // Nothing ever writes to this pipe, so a plug-in that opened it for reading would block and the
  // test would hang.
  ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
  const QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                         "width=\"100\" height=\"100\"><image xlink:href=\"file://" + fifo +
                         "\" width=\"100\" height=\"100\"/></svg>";
  EXPECT_EQ(refusalOf(svg), qrtext::unreadableFormat());
}

TEST(QrDecode, PixelsAreCompositedOverWhite) {
  EXPECT_EQ(qrFlattenPixel(qRgba(0, 0, 0, 0)), 0xffffffu);
  // Black at alpha 127 lets 255 - 127 = 128 of the white through, which is 0x80 in each channel.
  // The results carry no alpha byte.
  EXPECT_EQ(qrFlattenPixel(qRgba(0, 0, 0, 127)), 0x808080u);
  EXPECT_EQ(qrFlattenPixel(qRgba(10, 20, 30, 255)), 0x0a141eu);
}

TEST(QrDecode, WorkingSize) {
  // The longer side is brought down to 1800 and the other follows in proportion, while smaller
  // pictures stay as they are. For 1801 x 1000 the height is 1000 * 1800 / 1801 = 999.4, which
  // becomes 999.
  const std::pair<QSize, QSize> cases[] = {
      {{1800, 1000}, {1800, 1000}},
      {{1801, 1000}, {1800, 999}},
      {{1000, 3000}, {600, 1800}},
      {{2000, 2000}, {1800, 1800}},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(qrWorkingSize(in), out) << in.width() << "x" << in.height();
}

// Scheme, host and port stay, and a path with its query shrinks to an ellipsis, so the token is
// not displayed. A bare slash counts as no path and is dropped.
TEST(QrDecode, Preview) {
  EXPECT_EQ(subscriptionLinkPreview(QStringLiteral("https://example.com:8443/api/sub?token=x")),
            QStringLiteral("https://example.com:8443/…"));
  EXPECT_EQ(subscriptionLinkPreview(QStringLiteral("https://example.com/")), QStringLiteral("https://example.com"));
}

// Runs the service on files written to a temporary folder. The service is declared last since it
// uses the picker and the counters; members are destroyed in reverse, so it goes before them.
class QrPickTest : public testing::Test {
 protected:
  QString write(const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    test::writeBytes(path, bytes);
    return path;
  }
  QString refusalOfPick() {
    try {
      runTask(service.pickSubscriptionImage());
    } catch (const VantorValidationException& e) {
      return e.message();
    }
    return QStringLiteral("<no refusal>");
  }

  QTemporaryDir dir;
  test::FakeImagePicker picker;
  // Atomic because the decoder callback runs on a worker while the test reads the values from its
  // own thread.
  std::atomic<int> decodes{0};
  std::atomic<bool> decodedOnLoopThread{false};
  // The second argument, a stream opener, is left empty here, so picked paths are read as real
  // files.
  QrService service{picker, {}, [this](const QByteArray& bytes) {
                      ++decodes;
                      if (QThread::currentThread() == QCoreApplication::instance()->thread()) decodedOnLoopThread = true;
                      return decodeSubscriptionQr(bytes);
                    }};
};

TEST_F(QrPickTest, APickedImageGivesItsLinkFromTheWorker) {
  picker.answer = write(QStringLiteral("code.png"), encoded(qrCodeImage(kLink, 400), "PNG"));
  EXPECT_EQ(runTask(service.pickSubscriptionImage()), std::optional<QString>(kLink));
  EXPECT_EQ(decodes, 1);
  EXPECT_FALSE(decodedOnLoopThread);
}

TEST_F(QrPickTest, ACancelledDialogGivesNothingAndNoError) {
  EXPECT_EQ(runTask(service.pickSubscriptionImage()), std::nullopt);
  // The dialog was asked once, so the empty result comes from its answer and not from skipping it.
  EXPECT_EQ(picker.calls, 1);
  EXPECT_EQ(decodes, 0);
}

TEST_F(QrPickTest, ATextFileNamedPngIsUnreadable) {
  picker.answer = write(QStringLiteral("notes.png"), "shopping list\n");
  EXPECT_EQ(refusalOfPick(), qrtext::unreadableFormat());
}

TEST_F(QrPickTest, OnlyARegularFileIsOpenedAndNothingWaits) {
  const QString good = write(QStringLiteral("code.png"), encoded(qrCodeImage(kLink, 400), "PNG"));
  const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("fifo.png")));
  ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);  // would block the loop for ever
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.png")));
  // The link points at a picture that decodes, so its refusal can only be due to its being a link.
  ASSERT_TRUE(QFile::link(good, dir.filePath(QStringLiteral("link.png"))));
  // This device yields zeros without end, so reading it would never reach the end of the file.
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), dir.filePath(QStringLiteral("device.png"))));
  for (const char* name : {"fifo.png", "folder.png", "link.png", "device.png"}) {
    picker.answer = dir.filePath(QString::fromLatin1(name));
    EXPECT_THROW(runTask(service.pickSubscriptionImage()), std::runtime_error) << name;
  }
  EXPECT_EQ(decodes, 0);
  // The link's target is accepted when picked directly, and the earlier refusals have left the
  // service usable.
  picker.answer = good;
  EXPECT_EQ(runTask(service.pickSubscriptionImage()), std::optional<QString>(kLink));
}

TEST_F(QrPickTest, AFileOneByteOverTheLimitIsRefusedBeforeDecoding) {
  picker.answer = write(QStringLiteral("big.png"), QByteArray(kQrMaxBytes + 1, '\0'));
  EXPECT_EQ(refusalOfPick(), qrtext::imageTooLarge());
  EXPECT_EQ(decodes, 0);
}

TEST_F(QrPickTest, AStreamYieldingMoreThanItReportedIsCutAtTheLimit) {
  auto handedOut = std::make_shared<qint64>(0);
  QrService lying{picker,
                  [handedOut](const QString&) {
                    // The stream claims 1000 bytes but holds three times the limit, so trusting
                    // the reported length would let all of it in.
                    return std::make_unique<CountingStream>(1000, kQrMaxBytes * 3, handedOut);
                  },
                  [this](const QByteArray& bytes) {
                    ++decodes;
                    return decodeSubscriptionQr(bytes);
                  }};
  // The opener above ignores the path, so this file need not exist.
  picker.answer = QStringLiteral("/dev/lying");
  QString message;
  try {
    runTask(lying.pickSubscriptionImage());
  } catch (const VantorValidationException& e) {
    message = e.message();
  }
  EXPECT_EQ(message, qrtext::imageTooLarge());
  EXPECT_EQ(decodes, 0);
  // Reading may run past the limit by at most 64 KiB before it stops.
  EXPECT_LE(*handedOut, kQrMaxBytes + 64 * 1024);
}

TEST(QrBoundedRead, StopsOneByteOverTheLimitAndKeepsExactlyTheLimit) {
  auto handedOut = std::make_shared<qint64>(0);
  EXPECT_EQ(runTask(readImageBounded(std::make_unique<CountingStream>(std::nullopt, kQrMaxBytes, handedOut))).size(),
            kQrMaxBytes);
  // The reported length of 5 is far below the limit, so the refusal has to come from counting the
  // bytes received.
  EXPECT_THROW(runTask(readImageBounded(std::make_unique<CountingStream>(5, kQrMaxBytes + 1, handedOut))), QrTooLarge);
}

}  // namespace
}  // namespace vantor
