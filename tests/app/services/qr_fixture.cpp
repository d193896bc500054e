// Makes the pictures that the QR tests feed to the decoder. A text becomes a black-on-light
// QImage, which can be centred on a larger canvas, and encoded turns either into file bytes. The
// two PNG builders work on bytes instead: they assemble chunks with pngChunk to reach a file size
// or a frame size that an ordinary save would not give. The macro stands before the ZXing headers
// because it can affect only what is included after it.
#define ZX_USE_UTF8 1

#include "qr_fixture.h"

#include <QBuffer>
#include <QPainter>
#include <QtEndian>
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <zlib.h>

namespace vantor::test {

namespace {

// The length field counts the data alone, while the checksum covers type and data together. An
// empty chunk is therefore still 12 bytes: 4 of length, 4 of type and 4 of checksum.
QByteArray pngChunk(const char type[4], const QByteArray& data) {
  QByteArray chunk;
  uchar length[4];
  qToBigEndian(quint32(data.size()), length);
  chunk.append(reinterpret_cast<const char*>(length), 4);
  QByteArray body = QByteArray(type, 4) + data;
  chunk.append(body);
  uchar crc[4];
  qToBigEndian(quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))), crc);
  chunk.append(reinterpret_cast<const char*>(crc), 4);
  return chunk;
}

}  // namespace

QImage qrCodeImage(const QString& text, int side, bool transparentBackground) {
  const ZXing::BitMatrix bits =
      ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode).setMargin(4).encode(text.toStdString(), side, side);
  QImage image(bits.width(), bits.height(), QImage::Format_ARGB32);
  const QRgb light = transparentBackground ? qRgba(0, 0, 0, 0) : qRgb(255, 255, 255);
  for (int y = 0; y < bits.height(); ++y) {
    for (int x = 0; x < bits.width(); ++x) image.setPixel(x, y, bits.get(x, y) ? qRgb(0, 0, 0) : light);
  }
  return image;
}

QImage onCanvas(const QImage& code, QSize size) {
  QImage canvas(size, QImage::Format_RGB32);
  canvas.fill(Qt::white);
  QPainter painter(&canvas);
  painter.drawImage((size.width() - code.width()) / 2, (size.height() - code.height()) / 2, code);
  return canvas;
}

QByteArray encoded(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // When Qt has no writer for the format nothing is written, and the empty result is how callers
  // notice.
  image.save(&buffer, format);
  return bytes;
}

QByteArray paddedPng(const QImage& image, qint64 total) {
  const QByteArray png = encoded(image, "PNG");
  const QByteArray iend = png.right(12);
  // The closing IEND chunk has no data, so it is the last 12 bytes; the 12 subtracted here are the
  // new chunk's own frame. Growing a 1000-byte PNG to 1500 takes 488 zeros. `total` must be at
  // least 12 more than the plain PNG, or the size can't be met.
  const qint64 padding = total - png.size() - 12;
  const QByteArray chunk = pngChunk("zzPd", QByteArray(padding, '\0'));
  return png.left(png.size() - 12) + chunk + iend;
}

QByteArray pngHeaderOnly(QSize size) {
  // Bytes 10 to 12 stay zero: standard compression, standard filtering, no interlacing.
  QByteArray header(13, '\0');
  qToBigEndian(quint32(size.width()), header.data());
  qToBigEndian(quint32(size.height()), header.data() + 4);
  header[8] = 8;  // bit depth
  header[9] = 0;  // grey
  // A stub of image data far too short for the frame: reading the header stops at it,
  // decoding would fail.
  const QByteArray stub = QByteArray::fromHex("78da636000000002000001");
  return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", stub) +
         pngChunk("IEND", {});
}

}  // namespace vantor::test
