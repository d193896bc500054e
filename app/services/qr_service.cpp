/*
 * Turns a picture into a subscription link. A pick goes from the chosen path through a stream,
 * read in bounded chunks on the event loop, to a decoder on a worker thread. The default decoder
 * checks format and pixel count, shrinks and flattens the image, passes it to a reader module
 * loaded on first use and classifies the text found. Refusals travel as VantorValidationException
 * with a qrtext message, while a module that cannot be loaded surfaces as a runtime_error.
 */
#include "services/qr_service.h"

#include <dlfcn.h>

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <variant>

#include "base/async/loop.h"
#include "base/async/run_heavy.h"
#include "core/subscription/default_import_link_rules.h"
#include "models/vantor_validation_exception.h"
#include "services/byte_stream.h"
#include "services/image_picker.h"
#include "services/qr_reader/qr_reader_entry.h"

namespace vantor {

namespace qrtext {
// The 20 MB named here is kQrMaxBytes (20 x 1024 x 1024 bytes); change both together.
QString imageTooLarge() { return QStringLiteral("图片较大，请选择 20 MB 以内的二维码图片"); }
QString unreadableFormat() { return QStringLiteral("无法读取图片，请使用 PNG 或 JPG 格式"); }
QString imageTooBig() { return QStringLiteral("图片尺寸较大，请裁剪二维码区域后重试"); }
QString notFound() { return QStringLiteral("没有识别到订阅二维码，请选择更清晰的图片"); }
QString singleNode() { return QStringLiteral("这是单条线路的二维码，请向服务商获取订阅二维码"); }
QString notSubscription() { return QStringLiteral("这不是有效的订阅链接，请使用 HTTP 或 HTTPS 订阅二维码"); }
}  // namespace qrtext

namespace {

constexpr qint64 kQrChunkBytes = 64 * 1024;

[[noreturn]] void refuse(const QString& message) { throw VantorValidationException(message); }

// The four formats the picker offers, told by their first bytes; no other image
// plug-in sees the bytes (a vector picture could name files of its own).
const char* pictureFormat(const QByteArray& bytes) {
  if (bytes.startsWith(QByteArrayLiteral("\x89PNG\r\n\x1a\n"))) return "png";
  if (bytes.startsWith(QByteArrayLiteral("\xff\xd8\xff"))) return "jpeg";
  // RIFF is a container other formats share, so the tag after the four size bytes decides.
  if (bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP") return "webp";
  if (bytes.startsWith("BM")) return "bmp";
  return nullptr;
}

QImage readFirstFrame(const QByteArray& bytes) {
  const char* format = pictureFormat(bytes);
  if (format == nullptr) refuse(qrtext::unreadableFormat());
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, format);
  // Holds Qt to the format named above instead of letting the content select another plug-in.
  reader.setDecideFormatFromContent(false);
  reader.setAutoTransform(true);
  if (!reader.canRead()) refuse(qrtext::unreadableFormat());
  const QSize header = reader.size();
  if (!header.isValid() || header.isEmpty()) refuse(qrtext::unreadableFormat());
  // Checked on the header, before read() allocates the pixels. The product is 64-bit because sides
  // such as 65535 x 65535 would overflow an int; 6000 x 5000 is exactly the limit and passes.
  if (qint64(header.width()) * header.height() > kQrMaxPixels) refuse(qrtext::imageTooBig());
  QImage frame = reader.read();
  if (frame.isNull()) refuse(qrtext::unreadableFormat());
  return frame;
}

using QrReader = decltype(&vantor_read_qr);

// The reader module, loaded once beside the program (VANTOR_QR_READER_PATH is
// relative to the program's folder); a module that cannot be loaded is an
// installation fault, reported as such rather than as an unreadable picture.
QrReader qrReader() {
  // The static loads once even when threads race, and it keeps a failure too: later calls report
  // the same error without another try. The module is never closed, so the entry stays valid.
  static const std::variant<QrReader, std::string> loaded = []() -> std::variant<QrReader, std::string> {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return "the program's own path is unknown: " + error.message();
    const std::string path = (program.parent_path() / VANTOR_QR_READER_PATH).lexically_normal().string();
    // RTLD_NOW makes unresolved symbols fail here rather than in the middle of a decode.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return std::string(::dlerror());
    void* entry = ::dlsym(module, kQrReaderEntryName);
    if (entry == nullptr) return path + ": no " + kQrReaderEntryName;
    return reinterpret_cast<QrReader>(entry);
  }();
  if (const auto* reader = std::get_if<QrReader>(&loaded)) return *reader;
  throw std::runtime_error("QR reader module: " + std::get<std::string>(loaded));
}

void keepText(void* context, const char* text, std::size_t size) {
  static_cast<std::string*>(context)->assign(text, size);
}

// ARGB32 gives the unpremultiplied channels qrFlattenPixel expects. On a little-endian machine the
// RGB32 result lies in memory as B, G, R, X, which is the layout the reader takes.
QImage flattened(const QImage& source) {
  const QImage argb = source.convertToFormat(QImage::Format_ARGB32);
  QImage out(argb.size(), QImage::Format_RGB32);
  for (int y = 0; y < argb.height(); ++y) {
    const auto* in = reinterpret_cast<const quint32*>(argb.constScanLine(y));
    auto* row = reinterpret_cast<quint32*>(out.scanLine(y));
    for (int x = 0; x < argb.width(); ++x) row[x] = 0xff000000u | qrFlattenPixel(in[x]);
  }
  return out;
}

}  // namespace

// Never enlarges: a size within the limit comes back as it is, while 4000 x 3000 becomes 1800 x
// 1350.
QSize qrWorkingSize(QSize size) {
  const int w = size.width();
  const int h = size.height();
  if (w <= kQrWorkingSide && h <= kQrWorkingSide) return size;
  if (w >= h) return {kQrWorkingSide, int(std::lround(double(kQrWorkingSide) * h / w))};
  return {int(std::lround(double(kQrWorkingSide) * w / h)), kQrWorkingSide};
}

// A fully transparent pixel turns white whatever its colour; black at alpha 128 gives 127 in each
// channel, 0x7f7f7f.
quint32 qrFlattenPixel(quint32 argb) {
  const double a = qAlpha(argb) / 255.0;
  const auto channel = [a](int c) {
    return quint32(std::lround((c / 255.0 * a + 1.0 - a) * 255.0));
  };
  return channel(qRed(argb)) << 16 | channel(qGreen(argb)) << 8 | channel(qBlue(argb));
}

QString subscriptionUrlFromQrText(const QString& text) {
  const QrCandidate candidate = DefaultImportLinkRules().classifyQrPayload(text);
  if (const auto* url = std::get_if<QrSubscriptionUrl>(&candidate)) return url->url.trimmed();
  if (std::holds_alternative<QrSingleNode>(candidate)) refuse(qrtext::singleNode());
  refuse(qrtext::notSubscription());
}

QString subscriptionLinkPreview(const QString& link) { return DefaultImportLinkRules().previewOf(link); }

QString decodeSubscriptionQr(const QByteArray& bytes) {
  if (bytes.size() > kQrMaxBytes) refuse(qrtext::imageTooLarge());
  QImage image;
  try {
    image = readFirstFrame(bytes);
  } catch (const VantorValidationException&) {
    // Keeps a specific refusal such as imageTooBig, which the catch-all below would turn into
    // unreadableFormat.
    throw;
  } catch (...) {
    refuse(qrtext::unreadableFormat());
  }
  // Stays outside both try blocks, so that a module that fails to load is not reported as a
  // picture without a code.
  const QrReader read = qrReader();
  std::string text;
  try {
    const QSize working = qrWorkingSize(image.size());
    if (working != image.size()) image = image.scaled(working, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    const QImage pixels = flattened(image);
    // Both 0 (no code) and -1 (reader failed) end as notFound.
    if (read(pixels.constBits(), pixels.width(), pixels.height(), int(pixels.bytesPerLine()), &keepText, &text) != 1) {
      refuse(qrtext::notFound());
    }
  } catch (const VantorValidationException&) {
    throw;
  } catch (...) {
    refuse(qrtext::notFound());
  }
  return subscriptionUrlFromQrText(QString::fromUtf8(text));
}

QCoro::Task<QByteArray> readImageBounded(std::unique_ptr<ByteStream> stream) {
  QByteArray collected;
  while (true) {
    std::optional<QByteArray> chunk = stream->readChunk(kQrChunkBytes);
    if (!chunk) break;
    // Tested before appending, so the buffer never passes the limit: exactly kQrMaxBytes is
    // accepted.
    if (qint64(collected.size()) + chunk->size() > kQrMaxBytes) throw QrTooLarge();
    collected.append(*chunk);
    co_await yieldToLoop();
  }
  co_return collected;
}

QrService::QrService(ImagePicker& picker, Opener open, Decoder decode)
    : m_picker(picker),
      m_open(open ? std::move(open) : Opener(&openFileStream)),
      m_decode(decode ? std::move(decode) : Decoder(&decodeSubscriptionQr)) {}

QCoro::Task<QString> QrService::decodeOnWorker(QByteArray bytes) const {
  // Always on the worker, whatever the size: decoding an image is never cheap.
  QCoro::Task<QString> decoding = runHeavy(m_decode, std::move(bytes), kHeavyThreshold + 1);
  co_return co_await std::move(decoding);
}

QCoro::Task<std::optional<QString>> QrService::pickSubscriptionImage() {
  // Copies: nothing of the service is touched after the first wait.
  const Opener open = m_open;
  const Decoder decode = m_decode;
  QCoro::Task<std::optional<QString>> picking = m_picker.pickImage();
  const std::optional<QString> path = co_await std::move(picking);
  if (!path) co_return std::nullopt;
  std::unique_ptr<ByteStream> stream = open(*path);
  // Refuses early on the reported length. An unknown length counts as 0 and goes on to
  // readImageBounded, which counts the real bytes.
  if (stream->reportedLength().value_or(0) > kQrMaxBytes) refuse(qrtext::imageTooLarge());
  QByteArray bytes;
  try {
    QCoro::Task<QByteArray> reading = readImageBounded(std::move(stream));
    bytes = co_await std::move(reading);
  } catch (const QrTooLarge&) {
    refuse(qrtext::imageTooLarge());
  }
  // Calls runHeavy with the copied decoder, because decodeOnWorker would touch the service after
  // the wait.
  QCoro::Task<QString> decoding = runHeavy(decode, std::move(bytes), kHeavyThreshold + 1);
  co_return co_await std::move(decoding);
}

}  // namespace vantor
