#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

namespace vantor::test {

// A QR code of `text` drawn black on white (or on transparent), `side` pixels square
// with a quiet zone.
QImage qrCodeImage(const QString& text, int side, bool transparentBackground = false);
// `code` centred on a white canvas of `size`.
QImage onCanvas(const QImage& code, QSize size);
QByteArray encoded(const QImage& image, const char* format);
// A PNG of `image` grown to exactly `total` bytes by a private ancillary chunk.
QByteArray paddedPng(const QImage& image, qint64 total);
// The signature and header of a PNG of `size` with a stub of image data.
QByteArray pngHeaderOnly(QSize size);

}  // namespace vantor::test
