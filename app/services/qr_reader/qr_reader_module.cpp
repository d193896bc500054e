// Looks for one QR code in the caller's pixels with ZXing and hands its text to the sink, behind a
// C entry found by name.
#define ZX_USE_UTF8 1

#include <ZXing/ReadBarcode.h>

#include <string>

#include "services/qr_reader/qr_reader_entry.h"

extern "C" __attribute__((visibility("default"))) int vantor_read_qr(const unsigned char* pixels, int width,
                                                                     int height, int stride, VantorQrTextSink sink,
                                                                     void* context) {
  // No exception may cross the C boundary, so one thrown by the sink also becomes -1.
  try {
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(false);
    hints.setTryRotate(false);
    hints.setTryDownscale(false);
    hints.setIsPure(false);
    hints.setBinarizer(ZXing::Binarizer::LocalAverage);
    const ZXing::ImageView view(pixels, width, height, ZXing::ImageFormat::BGRX, stride);
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    if (!result.isValid()) return 0;
    const std::string text = result.text();
    // The bytes belong to a local string, so the sink must copy them.
    sink(context, text.data(), text.size());
    return 1;
  } catch (...) {
    return -1;
  }
}
