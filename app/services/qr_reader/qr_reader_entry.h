#pragma once

#include <cstddef>

// The entry of the QR reader module, the one piece of the program that carries
// the barcode library: the QR service loads it when the first image is
// decoded, so a start maps none of that library. Defined once for the module
// and its caller.
extern "C" {

// Receives the text read, as UTF-8 bytes; called at most once, before the
// reader returns.
using VantorQrTextSink = void (*)(void* context, const char* text, std::size_t size);

// Reads one QR code in `width` x `height` pixels of 32-bit BGRX (`stride`
// bytes a row). 1: read, its text given to `sink`; 0: none found; -1: the
// reader failed. Throws nothing; any thread.
int vantor_read_qr(const unsigned char* pixels, int width, int height, int stride, VantorQrTextSink sink,
                   void* context);

}  // extern "C"

namespace vantor {
inline constexpr const char* kQrReaderEntryName = "vantor_read_qr";
}  // namespace vantor
