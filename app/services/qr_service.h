#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QSize>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "services/byte_stream.h"

namespace vantor {

class ImagePicker;

// The largest image file or buffer read for a QR code; one byte more is refused.
inline constexpr qint64 kQrMaxBytes = 20971520;
// The most pixels (width x height) an image header may announce.
inline constexpr qint64 kQrMaxPixels = 30000000;
// The longer side of the image the QR reader works on.
inline constexpr int kQrWorkingSide = 1800;

// The core messages of the QR service's refusals.
namespace qrtext {
QString imageTooLarge();
QString unreadableFormat();
QString imageTooBig();
QString notFound();
QString singleNode();
QString notSubscription();
}  // namespace qrtext

// A stream yielded more than kQrMaxBytes; reading stopped there.
class QrTooLarge final : public std::runtime_error {
 public:
  QrTooLarge() : std::runtime_error("image above the size limit") {}
};

// The subscription link in an image's bytes. Pure, any thread. Throws
// VantorValidationException with one of the messages above.
QString decodeSubscriptionQr(const QByteArray& bytes);
// The subscription link a decoded QR text holds, trimmed; throws
// VantorValidationException (single-node code, or no subscription link).
QString subscriptionUrlFromQrText(const QString& text);
// The shortened form of a recognised link shown before it is confirmed.
QString subscriptionLinkPreview(const QString& link);

// The size the reader works on: the longer side at most kQrWorkingSide, aspect kept.
QSize qrWorkingSize(QSize size);
// A pixel composited over white, packed as 0xRRGGBB (no alpha).
quint32 qrFlattenPixel(quint32 argb);

// Reads `stream` whole, refusing with QrTooLarge as soon as the bytes collected would
// pass kQrMaxBytes, whatever length the stream reported; other reading failures
// propagate. Yields to the event loop between chunks.
QCoro::Task<QByteArray> readImageBounded(std::unique_ptr<ByteStream> stream);

// Picks, reads and decodes QR images of subscription links. Decoding runs on a
// worker thread with its own copy of the bytes; only the link or the refusal comes
// back. Event-loop thread only; the picker must outlive the service. A pick in
// flight needs nothing of the service after the dialog has answered.
class QrService {
 public:
  using Opener = std::function<std::unique_ptr<ByteStream>(const QString& path)>;
  using Decoder = std::function<QString(const QByteArray&)>;

  // `open` defaults to reading local files, `decode` to decodeSubscriptionQr.
  explicit QrService(ImagePicker& picker, Opener open = {}, Decoder decode = {});

  // The link of a picked image; none when the dialog was cancelled. Throws
  // VantorValidationException for a refused image; failures of the dialog or of
  // reading propagate.
  QCoro::Task<std::optional<QString>> pickSubscriptionImage();
  // Opens a file through the same opener as the pick (a dropped file).
  std::unique_ptr<ByteStream> open(const QString& path) const { return m_open(path); }
  // The decoder on a worker thread, over a copy of `bytes`.
  QCoro::Task<QString> decodeOnWorker(QByteArray bytes) const;

 private:
  ImagePicker& m_picker;
  Opener m_open;
  Decoder m_decode;
};

}  // namespace vantor
