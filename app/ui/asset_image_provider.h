#pragma once

#include <QQuickImageProvider>

namespace vantor {

// The pictures among the resources under ":/assets/" (the brand image, the flags) for
// QML as "image://assets/<path>". Each is read by the reader of its own format only:
// Qt Quick's loading of files asks for every image format the machine has, which loads
// every image plug-in and its libraries on the first picture. Scaled as Qt Quick scales
// a picture with a source size and a preserving fill mode: to cover the requested size,
// the aspect kept. "rounded/<path>" is the picture cut to the requested size about its
// centre with slightly rounded corners (transparent outside them), drawn so on every
// renderer. Any thread.
class AssetImageProvider final : public QQuickImageProvider {
 public:
  AssetImageProvider();

  // A null image when `id` names no picture under ":/assets/".
  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

}  // namespace vantor
